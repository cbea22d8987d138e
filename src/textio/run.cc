// Start-up and the two orderly stops.
#include "textio/run.h"

#include <cstdlib>

#include "textio/channels.h"
#include "textio/ending.h"
#include "textio/posix_io.h"

namespace textio {

text_channels channels;

namespace {

constexpr int kStandardInputFd = 0;
constexpr int kStandardOutputFd = 1;
constexpr std::int32_t kErrorUnit = 0;
constexpr std::int32_t kInputUnit = 5;
constexpr std::int32_t kOutputUnit = 6;
constexpr int kExitAfterRefusal = 1;

// Exit statuses 0 and 1 promise that every line reached its device: push
// what is pending now, where a refusal can still be reported.
[[noreturn]] void exit_after_flushing(int status) {
  unit_flush_all();
  block_handled_signals_for_good();
  std::exit(status);
}

}  // namespace

void run_start() {
  install_ending_hooks();
  channels_start();
}

void channels_start() {
  if (channels.busy()) run_fail(kAlreadyDoingIo, kRecursionContext);
  channels.mark_started();
  unit_connect_standard(kErrorUnit, kStandardErrorFd, true);
  unit_connect_standard(kInputUnit, kStandardInputFd, false);
  unit_connect_standard(kOutputUnit, kStandardOutputFd, true);
}

void run_stop(std::string_view stop_text) {
  if (!stop_text.empty()) write_error_line({"STOP ", stop_text, " statement executed"});
  exit_after_flushing(0);
}

void run_refuse(std::string_view message) {
  write_error_line({message});
  exit_after_flushing(kExitAfterRefusal);
}

}  // namespace textio
