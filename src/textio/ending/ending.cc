// The ending path: the signal handlers, the abnormal end and the closing of
// every unit.
//
// Signal safety, one rule for the ending library (docs/maintainers.md,
// "The signal-safety rule"): each definition is tagged `signal-safe` (a
// handler may run it) or `main flow` (start-up and the main flow only).
#include "textio/ending/ending.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>

#include <unistd.h>

#include "textio/ending/ending_state.h"
#include "textio/ending/error_writer.h"
#include "textio/ending/signals.h"
#include "textio/ending/system_calls.h"

namespace textio {

namespace {

constexpr int kExitAfterSoftEnding = 1;

// An int, not a bool: some targets have no lock-free one-byte atomics.
constinit std::atomic<int> units_closed{0};
static_assert(std::atomic<int>::is_always_lock_free);

// True the first time only.
bool first_to_close_all() {  // signal-safe
  return units_closed.exchange(1, std::memory_order_relaxed) == 0;
}

void restore_default_action(int signal_number) {  // signal-safe
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sys().sigaction(signal_number, &default_action, nullptr);
}

extern "C" void handle_signal(int signal_number, siginfo_t* info, void*) {  // signal-safe
  if (defer_while_held(signal_number, info)) return;
  const signal_fact* fact = fact_of_signal(signal_number);
  if (fact != nullptr) run_abend(fact->message, fact->how);
}

// Closes the units that have a file name (the report file), before any
// other, so that a file never waits on a stalled console.
void close_named_units() {  // signal-safe
  for (std::int32_t unit = 0; unit < kUnitCount; ++unit) {
    if (ending_state_of_run.unit(unit).named()) ending_state_of_run.close(unit);
  }
}

// A silent ending (signal_answer::silent_ending): the report file is
// finished (its whole lines, cut behind them, closed); nothing more is
// written to a console, which may be gone; the process then ends by the
// same signal with its default action.
extern "C" void handle_silent_ending(int signal_number, siginfo_t* info, void*) {  // signal-safe
  if (defer_while_held(signal_number, info)) return;
  block_signals_for_good();
  if (ending_state_of_run.started() && first_to_close_all()) close_named_units();
  restore_default_action(signal_number);
  sigset_t only_this;
  sigemptyset(&only_this);
  sigaddset(&only_this, signal_number);
  raise(signal_number);
  sigprocmask(SIG_UNBLOCK, &only_this, nullptr);
  _exit(128 + signal_number);  // not reached: the signal ends the process
}

extern "C" void close_all_at_exit() { run_close_all(); }  // signal-safe

enum class if_ignored { stays_ignored, handled };

// A signal that the caller chose to ignore (an interrupt in a background
// job, a hang-up under a detaching parent, a broken pipe a parent wants
// reported as a write error) stays ignored when `ignored` says so.
// The handlers take the signal's origin (SA_SIGINFO): a fault of the
// processor is told from the same signal sent by another process.
void install_handler(int signal_number, void (*handler)(int, siginfo_t*, void*),
                     if_ignored ignored) {  // main flow
  struct sigaction action {};
  action.sa_sigaction = handler;
  action.sa_flags = SA_SIGINFO;
  action.sa_mask = ending_signal_set();
  struct sigaction previous {};
  if (sys().sigaction(signal_number, &action, &previous) != 0) return;
  if (ignored == if_ignored::stays_ignored && previous.sa_handler == SIG_IGN) {
    sys().sigaction(signal_number, &previous, nullptr);
  }
}

void ignore_signal(int signal_number) {  // main flow
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sys().sigaction(signal_number, &action, nullptr);
}

}  // namespace

void install_ending_hooks() {  // main flow
  for_each_signal_fact([](const signal_fact& fact) {
    const if_ignored ignored = fact.stays_ignored ? if_ignored::stays_ignored : if_ignored::handled;
    switch (fact.answer) {
      case signal_answer::message_and_ending:
        install_handler(fact.number, handle_signal, ignored);
        return;
      case signal_answer::silent_ending:
        install_handler(fact.number, handle_silent_ending, ignored);
        return;
      case signal_answer::ignored:
        ignore_signal(fact.number);
        return;
    }
  });
  std::atexit(close_all_at_exit);
}

void run_close_all() {  // signal-safe
  if (!ending_state_of_run.started() || !first_to_close_all()) return;
  close_named_units();
  for (std::int32_t unit = 0; unit < kUnitCount; ++unit) ending_state_of_run.close(unit);
}

void write_error_line(std::initializer_list<std::string_view> pieces) {  // signal-safe
  error_writer out;
  for (std::string_view piece : pieces) out << piece;
  out << "\n";
}

void run_abend(std::string_view message, ending how) {  // signal-safe
  block_signals_for_good();
  write_error_line({message});
  run_close_all();
  if (how == ending::soft) {
    // The units are closed above, so _exit ends the run as exit would, with
    // nothing left for the exit hook.
    _exit(kExitAfterSoftEnding);
  }
  restore_default_action(SIGABRT);
  std::abort();
}

}  // namespace textio
