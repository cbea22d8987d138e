// The signals the run answers, and how the main flow keeps them out while
// its state changes.
//
// Signal safety, one rule for the ending library (docs/maintainers.md,
// "The signal-safety rule"): each definition is tagged `signal-safe` (a
// handler may run it) or `main flow` (start-up and the main flow only).
#pragma once

#include <csignal>
#include <cstddef>
#include <ctime>
#include <string_view>

#include <sys/types.h>

namespace textio {

// How a run ends: hard (every unit closed, then abort) or soft (every unit
// closed, then exit status 1).
enum class ending { hard, soft };

// A span of `milliseconds` for the timed waits.
constexpr timespec span_of(int milliseconds) {  // signal-safe
  return {milliseconds / 1000, (milliseconds % 1000) * 1'000'000L};
}

// A signal the run answers with a message and an ending of its own.
struct handled_signal {
  int number;
  std::string_view message;  // on standard error, before its line end
  ending how;
  // Kept ignored when ignored at start: an interrupt in a background job.
  bool stays_ignored;
};

// Everything about the handled signals, read by the handler, the
// installer and the blocked set.
inline constexpr handled_signal kHandledSignals[] = {
    {SIGFPE, "Floating Exception", ending::hard, false},
    {SIGABRT, "IOT Trap", ending::hard, false},
    {SIGINT, "Interrupt", ending::soft, true},
    {SIGTERM, "Killed", ending::soft, false},
};

// Every other catchable signal whose default action ends the process (a
// terminal that hung up, a console reader that left, Ctrl-\, a CPU limit,
// a timer, a fault, the real-time signals): unless ignored at start, it
// finishes the report file and ends the run by the same signal, silently,
// with the default action's status and core. Calls apply(signal) for each.
template <typename Apply>
void for_each_fatal_signal(Apply apply);

// Blocks, for its lifetime, every signal above but the broken pipe (where
// it stands in the signal rule: docs/maintainers.md, "The signal-safety
// rule"). A broken pipe comes from the write that met it, when the state
// is whole; blocking it would turn it into a write error.
class signal_block {
 public:
  signal_block();
  ~signal_block();
  signal_block(const signal_block&) = delete;
  signal_block& operator=(const signal_block&) = delete;

 private:
  sigset_t previous_;
};

// Once an ending has begun no signal above may cut in; they stay blocked
// until the process ends, and the outputs share one deadline: once none
// has taken a byte for about a second, an output that cannot take bytes at
// once is given up (so a stalled terminal that is both the console and
// standard error costs that second once, not once per stream).
void block_signals_for_good();
bool ending_begun();

// Bytes went out in an ending: the shared deadline starts again.
void note_output_progress();

// The mask a handler runs with: every signal above.
sigset_t ending_signal_set();

// Waits until `fd` can take bytes. On the main flow the blocked signals
// are let in while it waits, so that a stalled output never holds one back
// (a handler then ends the run from there). In an ending it waits at most
// until the shared deadline; false means the output was given up.
bool wait_until_writable(int fd);

// Pauses after an output that poll(2) found writable refused bytes all
// the same: on the main flow with the blocked signals let in; in an
// ending, false once the shared deadline has passed (the output is given
// up).
bool pause_after_refusal();

// One write(2) to a terminal or a socket, which may keep the writer waiting
// in the kernel however little it is given (write_may_wait), advancing
// `done` by what it took. On the main flow the blocked signals are let in
// for the write: a handler that comes while the write is under way only
// notes its signal and returns (defer_while_console_write), so that the
// write ends with the count of what it took; the signal is answered as
// soon as `done` holds that count. In an ending a timer cuts the write off
// at the shared deadline: -1 with ETIMEDOUT then. Returns what write(2)
// returns.
ssize_t write_that_may_wait(int fd, const char* data, std::size_t size, std::size_t& done);

// For a handler: true when a console write is under way on the main flow,
// in which case `signal_number` is noted, to be answered once the write has
// returned, and the handler must return at once. A fault of the processor
// is never put off: it would come straight back.
bool defer_while_console_write(int signal_number);

// Waits for `events` on `fd` with the blocked signals let in: a handler may
// run while this waits, and finds the ending state whole (the main flow
// calls it only where it is).
void wait_with_signals_let_in(int fd, short events);

// The signal mask with the blocked signals let in. What the main flow
// stored so far (a flush's progress) is in memory before a handler can run
// under it.
sigset_t mask_letting_signals_in();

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
