// Start-up and the two orderly stops.
#include <cstdlib>

#include "textio/ending/ending.h"
#include "textio/ending/signals.h"
#include "textio/flow/units.h"
#include "textio/textio.h"

namespace textio {

namespace {

constexpr int kExitAfterRefusal = 1;

// Exit statuses 0 and 1 promise that every line reached its device: push
// what is pending now, where a refusal can still be reported.
[[noreturn]] void exit_after_flushing(int status) {
  unit_flush_all();
  block_signals_for_good();
  std::exit(status);
}

}  // namespace

void run_start() {
  install_ending_hooks();
  channels_start();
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
