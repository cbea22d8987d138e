// The ending path: the abnormal end, the closing of every unit, the signal
// handlers and the blocking of the handled signals. Everything declared
// here says whether a signal handler may run it.
#pragma once

#include <csignal>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "textio/failure.h"

namespace textio {

struct unit_record;

// The signals the run handles with a message and an ending, in the order
// their handlers are installed.
inline constexpr int kHandledSignals[] = {SIGFPE, SIGABRT, SIGINT, SIGTERM};
// Every other catchable signal whose default action ends the process (a
// terminal that hung up, a console reader that left, Ctrl-\, a CPU limit,
// a timer, a fault, the real-time signals): unless ignored at start, it
// finishes the report file and ends the run by the same signal, silently,
// with the default action's status and core. Calls f(signal) for each.
// Signal-safe.
template <typename Apply>
void for_each_fatal_signal(Apply apply);

// Installs the handlers (an interrupt, or a fatal signal, that was ignored
// stays ignored), ignores SIGXFSZ so that a file-size limit comes as the
// write error EFBIG, and registers run_close_all as the exit hook. Not
// signal-safe (start-up).
void install_ending_hooks();

// Waits until `fd` can take bytes. On the main flow the handled signals
// are let in while it waits, so that a stalled output never holds one back
// (a handler then ends the run from there). Once an ending has begun it
// waits at most about a second; false means the output was given up.
// Signal-safe.
bool wait_until_writable(int fd);

// Waits until `fd` has bytes to read (or its end, or an error), with the
// handled signals let in as above. Main flow only.
void wait_until_readable(int fd);

// Blocks the handled signals for its lifetime, so that a handler never
// finds a unit or a buffer half-way through a change (a flush, an open, a
// close). Lines are appended to buffers without it: the handler writes only
// what was committed (see fd_output). A flush that waits for a stalled
// output lets the signals in at a point where its state is whole (see
// wait_until_writable). Signal-safe.
class signal_block {
 public:
  signal_block();
  ~signal_block();
  signal_block(const signal_block&) = delete;
  signal_block& operator=(const signal_block&) = delete;

 private:
  sigset_t previous_;
};

// Once an ending has begun no handled signal may cut in; they stay blocked
// until the process ends. Signal-safe.
void block_handled_signals_for_good();

// Closes one unit as unit_close does (the cut behind the lines written, the
// close of a named file), returning a failure instead of reporting it.
// Signal-safe.
std::optional<failure> close_unit(unit_record& record);

// Closes every unit, once per run; the exit hook. Signal-safe.
void run_close_all();

// Writes the pieces and a line end to standard error. Signal-safe.
void write_error_line(std::initializer_list<std::string_view> pieces);

enum class ending { hard, soft };
// Writes `message` and a line end to standard error and ends the run: hard
// (close all, abort) or soft (close all, exit status 1). Signal-safe.
[[noreturn]] void run_abend(std::string_view message, ending how);

template <typename Apply>
void for_each_fatal_signal(Apply apply) {
  constexpr int kFixed[] = {
      SIGHUP, SIGPIPE, SIGQUIT, SIGILL, SIGTRAP, SIGBUS, SIGSEGV, SIGUSR1, SIGUSR2,
      SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS,
#if defined(__linux__)
      // Elsewhere SIGIO's default is to ignore it; SIGPWR and SIGSTKFLT
      // are this system's own.
      SIGIO,
#if defined(SIGPWR)
      SIGPWR,
#endif
#if defined(SIGSTKFLT)
      SIGSTKFLT,
#endif
#endif
#if defined(SIGEMT)
      SIGEMT,
#endif
  };
  for (int signal_number : kFixed) apply(signal_number);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  // Not constants where the C library keeps the first few for itself.
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    apply(signal_number);
  }
#endif
}

}  // namespace textio
