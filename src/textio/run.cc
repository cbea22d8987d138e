// Start-up, stop, failure report and signal handling.
//
// The signal handlers do only async-signal-safe work: write(2) to standard
// error, then the closing of all units (flushing committed output with
// write(2), cutting the report file with ftruncate(2), close(2), with the
// handled signals blocked through sigprocmask(2)), then sigaction(2) and
// abort() or _exit(). They never allocate, never touch stdio, and never
// return. Everything a handler reads is either an atomic or state that the
// main flow changes only with the handled signals blocked.
#include "textio/run.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "textio/decimal.h"
#include "textio/line.h"
#include "textio/posix_io.h"
#include "textio/units.h"

namespace textio {

run_mark run_started;
run_mark run_busy;

std::string_view recent_layout;
bool recent_reading = false;
bool recent_sequential = false;
bool recent_formatted = false;
bool recent_external = false;

run_mark report_made;
run_mark close_all_done;

namespace {

constexpr int kStandardErrorFd = 2;
constexpr int kStandardInputFd = 0;
constexpr int kStandardOutputFd = 1;
constexpr std::int32_t kErrorUnit = 0;
constexpr std::int32_t kInputUnit = 5;
constexpr std::int32_t kOutputUnit = 6;
constexpr int kExitAfterSoftEnding = 1;
constexpr int kExitAfterRefusal = 1;

constexpr std::string_view kFailureMessages[] = {
    "error in format",                         // 100
    "illegal unit number",                     // 101
    "formatted io not allowed",                // 102
    "unformatted io not allowed",              // 103
    "direct io not allowed",                   // 104
    "sequential io not allowed",               // 105
    "can't backspace file",                    // 106
    "null file name",                          // 107
    "can't stat file",                         // 108
    "unit not connected",                      // 109
    "off end of record",                       // 110
    "truncation failed in endfile",            // 111
    "incomprehensible list input",             // 112
    "out of free space",                       // 113
    "unit not connected",                      // 114
    "read unexpected character",               // 115
    "bad logical input field",                 // 116
    "bad variable type",                       // 117
    "bad namelist name",                       // 118
    "variable not in namelist",                // 119
    "no end record",                           // 120
    "variable count incorrect",                // 121
    "subscript for scalar variable",           // 122
    "invalid array section",                   // 123
    "substring out of bounds",                 // 124
    "subscript out of bounds",                 // 125
    "can't read file",                         // 126
    "can't write file",                        // 127
    "'new' file exists",                       // 128
    "can't append to file",                    // 129
    "non-positive record number",              // 130
    "I/O started while already doing I/O",     // 131
    "Temporary file name (TMPDIR?) too long",  // 132
};
static_assert(std::size(kFailureMessages) == kLastMessageNumber - kFirstMessageNumber + 1);

constexpr std::string_view kSecondFailureNotice =
    "run_fail: called again while a failure was being reported; aborting";

// Collects report text in a fixed buffer and writes it to standard error in
// pieces; usable from a signal handler.
class error_writer {
 public:
  error_writer& operator<<(std::string_view text) {
    while (!text.empty()) {
      if (size_ == sizeof buffer_) flush();
      const std::size_t piece = std::min(text.size(), sizeof buffer_ - size_);
      std::memcpy(buffer_ + size_, text.data(), piece);
      size_ += piece;
      text.remove_prefix(piece);
    }
    return *this;
  }
  error_writer& operator<<(std::int32_t value) {
    char digits[kMaxDecimalDigits + 1];
    char* end = digits + sizeof digits;
    char* first = write_decimal_backward(end, magnitude_of(value));
    if (value < 0) *--first = '-';
    return *this << std::string_view(first, static_cast<std::size_t>(end - first));
  }
  void flush() {
    write_all(kStandardErrorFd, buffer_, size_);
    size_ = 0;
  }
  ~error_writer() { flush(); }

 private:
  char buffer_[512];
  std::size_t size_ = 0;
};

// Once an ending has begun, a handled signal must not cut in: it would find
// the units half closed. The signals stay blocked until the process ends
// (abort() still delivers its own SIGABRT).
void block_handled_signals_for_good() {
  sigset_t handled;
  sigemptyset(&handled);
  for (int signal_number : kHandledSignals) sigaddset(&handled, signal_number);
  sigprocmask(SIG_BLOCK, &handled, nullptr);
}

void write_first_line(error_writer& out, std::int32_t number, std::string_view context) {
  out << context;
  if (number >= 0 && number < kFirstMessageNumber) {
    out << ": " << std::string_view(std::strerror(number));
  } else if (number == kEndOfInput) {
    out << ": end of file";
  } else if (number <= kLastMessageNumber && number >= kFirstMessageNumber) {
    out << ": " << failure_message(number);
  } else {
    out << ": illegal error number " << number;
  }
  out << "\n";
}

void write_state_lines(error_writer& out) {
  if (current_unit == kNoUnit) {
    out << "apparent state: internal I/O\n";
  } else {
    out << "apparent state: unit " << current_unit << " ";
    const unit_record& record = unit_table[current_unit];
    if (record.has_file_name) {
      out << "named " << record.name() << "\n";
    } else {
      out << "(unnamed)\n";
    }
  }
  if (recent_layout.data() != nullptr) out << "last format: " << recent_layout << "\n";
  out << "lately " << (recent_reading ? "reading" : "writing") << " "
      << (recent_sequential ? "sequential" : "direct") << " "
      << (recent_formatted ? "formatted" : "unformatted") << " "
      << (recent_external ? "external" : "internal");
}

[[noreturn]] void report_and_end(std::int32_t number, std::string_view context,
                                 bool is_system_error) {
  block_handled_signals_for_good();
  {
    error_writer out;
    if (is_system_error) {
      out << context << ": " << std::string_view(std::strerror(number)) << "\n";
    } else {
      write_first_line(out, number, context);
    }
    if (report_made.exchange(true)) {
      out << kSecondFailureNotice;
      out.flush();
      std::abort();
    }
    if (run_started.load()) write_state_lines(out);
  }
  run_busy.store(false);
  run_abend(" IO", ending::hard);
}

std::string_view signal_message(int signal_number) {
  switch (signal_number) {
    case SIGFPE: return "Floating Exception";
    case SIGABRT: return "IOT Trap";
    case SIGINT: return "Interrupt";
    default: return "Killed";
  }
}

ending signal_ending(int signal_number) {
  return signal_number == SIGINT || signal_number == SIGTERM ? ending::soft : ending::hard;
}

extern "C" void handle_signal(int signal_number) {
  run_abend(signal_message(signal_number), signal_ending(signal_number));
}

extern "C" void close_all_at_exit() { run_close_all(); }

void install_handler(int signal_number) {
  struct sigaction action {};
  action.sa_handler = handle_signal;
  sigemptyset(&action.sa_mask);
  for (int blocked : kHandledSignals) sigaddset(&action.sa_mask, blocked);
  struct sigaction previous {};
  sigaction(signal_number, &action, &previous);
  // An interrupt that the caller chose to ignore (a background job, say)
  // stays ignored.
  if (signal_number == SIGINT && previous.sa_handler == SIG_IGN) {
    sigaction(SIGINT, &previous, nullptr);
  }
}

}  // namespace

std::string_view failure_message(std::int32_t number) {
  if (number < kFirstMessageNumber || number > kLastMessageNumber) return {};
  return kFailureMessages[number - kFirstMessageNumber];
}

void run_start() {
  for (int signal_number : kHandledSignals) install_handler(signal_number);
  channels_start();
  std::atexit(close_all_at_exit);
}

void channels_start() {
  if (run_busy.load()) run_fail(kAlreadyDoingIo, "I/O recursion");
  run_started.store(true);
  unit_connect_standard(kErrorUnit, kStandardErrorFd, true);
  unit_connect_standard(kInputUnit, kStandardInputFd, false);
  unit_connect_standard(kOutputUnit, kStandardOutputFd, true);
}

void run_stop(std::string_view stop_text) {
  if (!stop_text.empty()) {
    error_writer out;
    out << "STOP " << stop_text << " statement executed\n";
  }
  // Exit status 0 promises that every line reached its device: push what is
  // pending now, where a refusal can still be reported.
  unit_flush_all();
  block_handled_signals_for_good();
  std::exit(0);
}

void run_refuse(std::string_view message) {
  {
    error_writer out;
    out << message << "\n";
  }
  unit_flush_all();
  block_handled_signals_for_good();
  std::exit(kExitAfterRefusal);
}

void run_fail(std::int32_t number, std::string_view context) {
  report_and_end(number, context, false);
}

void run_fail_system(int error_number, std::string_view context) {
  report_and_end(error_number, context, true);
}

void run_abend(std::string_view message, ending how) {
  block_handled_signals_for_good();
  {
    error_writer out;
    out << message << "\n";
  }
  run_close_all();
  if (how == ending::soft) {
    // The soft ending is reached from the SIGINT and SIGTERM handlers only;
    // the units are closed above, so _exit (async-signal-safe) ends the run
    // as exit would, with nothing left for the exit hook.
    _exit(kExitAfterSoftEnding);
  }
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(SIGABRT, &default_action, nullptr);
  std::abort();
}

void run_close_all() {
  if (!run_started.load()) return;
  run_busy.store(false);
  if (close_all_done.exchange(true)) return;
  unit_close_all_quietly();
}

}  // namespace textio
