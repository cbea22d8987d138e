// The signals the run answers, and how the main flow keeps them out while
// its state changes.
//
// Signal safety, one rule for the ending library (docs/maintainers.md,
// "The signal-safety rule"): each definition is tagged `signal-safe` (a
// handler may run it) or `main flow` (start-up and the main flow only).
#pragma once

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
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

// How the run answers a signal.
enum class signal_answer : std::uint8_t {
  // Its message on standard error, every unit closed, then its ending.
  message_and_ending,
  // Silent: the report file finished (its whole lines, cut behind them),
  // nothing more to a console that may be gone, then the same signal again
  // with its default action, so that a shell sees the usual status (and
  // any core).
  silent_ending,
  // Always ignored.
  ignored,
};

// Every fact about a signal the program treats specially, in one place:
// the handler, the installer, the blocked set and the wait for a signal
// behind a write error all read this table.
struct signal_fact {
  int number;
  signal_answer answer;
  std::string_view message;  // message_and_ending: on standard error, before its line end
  ending how;                // message_and_ending: hard or soft
  // Kept ignored when ignored at start: an interrupt in a background job, a
  // hang-up under a detaching parent, a broken pipe a parent wants
  // reported as a write error.
  bool stays_ignored;
  // Blocked while the main flow changes what a handler reads. Not a broken
  // pipe: it comes from the write that met it, when the state is whole, and
  // blocked it would only turn into the write error.
  bool blocked;
  // The write error this signal stands behind (0: none): a terminal that
  // hung up refuses writes with EIO a moment before or after its SIGHUP, a
  // pipe whose reader left with EPIPE beside its SIGPIPE. The run waits a
  // moment for the signal and takes its ending, not the write error's.
  int behind_write_error;
};

inline constexpr signal_fact kSignalFacts[] = {
    {SIGFPE, signal_answer::message_and_ending, "Floating Exception", ending::hard, false, true, 0},
    // The abort signal under its historical name, which users of the
    // program's reports know.
    {SIGABRT, signal_answer::message_and_ending, "IOT Trap", ending::hard, false, true, 0},
    {SIGINT, signal_answer::message_and_ending, "Interrupt", ending::soft, true, true, 0},
    // A request to terminate is reported as the run being killed, as the
    // reports have always said it.
    {SIGTERM, signal_answer::message_and_ending, "Killed", ending::soft, false, true, 0},
    {SIGHUP, signal_answer::silent_ending, {}, ending::hard, true, true, EIO},
    {SIGPIPE, signal_answer::silent_ending, {}, ending::hard, true, false, EPIPE},
    {SIGQUIT, signal_answer::silent_ending, {}, ending::hard, true, true, 0},
    {SIGILL, signal_answer::silent_ending, {}, ending::hard, true, true, 0},
    {SIGTRAP, signal_answer::silent_ending, {}, ending::hard, true, true, 0},
    {SIGBUS, signal_answer::silent_ending, {}, ending::hard, true, true, 0},
    {SIGSEGV, signal_answer::silent_ending, {}, ending::hard, true, true, 0},
    {SIGUSR1, signal_answer::silent_ending, {}, ending::hard, true, true, 0},
    {SIGUSR2, signal_answer::silent_ending, {}, ending::hard, true, true, 0},
    {SIGALRM, signal_answer::silent_ending, {}, ending::hard, true, true, 0},
    {SIGXCPU, signal_answer::silent_ending, {}, ending::hard, true, true, 0},
    {SIGVTALRM, signal_answer::silent_ending, {}, ending::hard, true, true, 0},
    {SIGPROF, signal_answer::silent_ending, {}, ending::hard, true, true, 0},
    {SIGSYS, signal_answer::silent_ending, {}, ending::hard, true, true, 0},
#if defined(__linux__)
    // Elsewhere SIGIO's default is to ignore it; SIGPWR and SIGSTKFLT are
    // this system's own.
    {SIGIO, signal_answer::silent_ending, {}, ending::hard, true, true, 0},
#if defined(SIGPWR)
    {SIGPWR, signal_answer::silent_ending, {}, ending::hard, true, true, 0},
#endif
#if defined(SIGSTKFLT)
    {SIGSTKFLT, signal_answer::silent_ending, {}, ending::hard, true, true, 0},
#endif
#endif
#if defined(SIGEMT)
    {SIGEMT, signal_answer::silent_ending, {}, ending::hard, true, true, 0},
#endif
    // A file-size limit then arrives as the write error EFBIG and takes the
    // write-error ending, which finishes the report file behind whole lines.
    {SIGXFSZ, signal_answer::ignored, {}, ending::hard, false, false, 0},
};

// The facts for the real-time signals, which are not constants where the C
// library keeps the first few for itself: silent endings, blocked.
inline constexpr signal_fact kRealTimeSignalFacts{
    0, signal_answer::silent_ending, {}, ending::hard, true, true, 0};

// Calls apply(fact) for every signal the program treats specially, the
// real-time signals included (each with its own number).
template <typename Apply>
void for_each_signal_fact(Apply apply);

// The fact for `signal_number`; nullptr for a signal left as it is.
const signal_fact* fact_of_signal(int signal_number);

// The signal behind the write error `error` (0: none).
int signal_behind_write_error(int error);

// Blocks, for its lifetime, every signal the table marks blocked: around
// the changes to the ending state outside the hot path (docs/maintainers.md,
// "What blocks the signals").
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
// for the write, under a hold (signals_held), so that the write ends with
// the count of what it took; a signal that came meanwhile is answered as
// soon as `done` holds that count. In an ending a timer cuts the write off
// at the shared deadline: -1 with ETIMEDOUT then. Returns what write(2)
// returns.
ssize_t write_that_may_wait(int fd, const char* data, std::size_t size, std::size_t& done);

// For the main flow's hot paths (a flush, above all): for its lifetime a
// handled signal is not blocked but put off. A handler that comes notes its
// signal and returns (defer_while_held); the signal is raised again as the
// last hold ends, and answered there, the state whole. No system call on
// the way in or out. The waits inside a hold (for a stalled output, a
// write that may wait) lift it while they last: a signal is answered there
// as it always is. A fault of the processor itself is never put off, so a
// crash still reaches its handler.
class signals_held {
 public:
  signals_held();
  ~signals_held();
  signals_held(const signals_held&) = delete;
  signals_held& operator=(const signals_held&) = delete;
};

// For a failure on the main flow, which never returns into the holds it
// is inside: lifts them all, answering a signal noted meanwhile (the
// signal behind a write error among them).
void lift_signal_holds();

// For a handler: true when a hold is under way on the main flow, in which
// case `signal_number` is noted, to be answered once the hold ends, and the
// handler must return at once.
bool defer_while_held(int signal_number, const siginfo_t* info);

// Waits for `events` on `fd` with the blocked signals let in: a handler may
// run while this waits, and finds the ending state whole (the main flow
// calls it only where it is).
void wait_with_signals_let_in(int fd, short events);

// The signal mask with the blocked signals let in. What the main flow
// stored so far (a flush's progress) is in memory before a handler can run
// under it.
sigset_t mask_letting_signals_in();

template <typename Apply>
void for_each_signal_fact(Apply apply) {  // signal-safe
  for (const signal_fact& fact : kSignalFacts) apply(fact);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    signal_fact fact = kRealTimeSignalFacts;
    fact.number = signal_number;
    apply(fact);
  }
#endif
}

}  // namespace textio
