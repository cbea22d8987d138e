// The signals the run answers, and how the main flow keeps them out while
// its state changes. Every function here is signal-safe unless it says
// otherwise.
#pragma once

#include <csignal>
#include <string_view>

namespace textio {

// How a run ends: hard (every unit closed, then abort) or soft (every unit
// closed, then exit status 1).
enum class ending { hard, soft };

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
// until the process ends, and no output is waited for long.
void block_signals_for_good();
bool ending_begun();

// The mask a handler runs with: every signal above.
sigset_t ending_signal_set();

// Waits until `fd` can take bytes. On the main flow the blocked signals
// are let in while it waits, so that a stalled output never holds one back
// (a handler then ends the run from there). Once an ending has begun it
// waits at most about a second; false means the output was given up.
bool wait_until_writable(int fd);

// Pauses after an output that poll(2) found writable refused bytes all
// the same, the `refusals`-th time in a row: on the main flow with the
// blocked signals let in; in an ending, false once the refusals have
// lasted about a second (the output is given up).
bool pause_after_refusal(int refusals);

// A write that failed because its console went away (a terminal that hung
// up: EIO; a reader that left: EPIPE) has a signal behind it, pending or on
// its way (a shell passes a hang-up on to its jobs a moment later). That
// signal, unless ignored, is let in for about a second so that its ending
// is taken; returns when it does not come, for the write-error ending.
// Main flow only.
void let_in_signal_behind(int write_error);

// Waits until `fd` has bytes to read (or its end, or an error), with the
// blocked signals let in as above. Main flow only.
void wait_until_readable(int fd);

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
