// Signal safety, one rule for the ending library (docs/maintainers.md,
// "The signal-safety rule"): each definition is tagged `signal-safe` (a
// handler may run it) or `main flow` (start-up and the main flow only).
#include "textio/ending/signals.h"

#include <atomic>
#include <cerrno>
#include <ctime>

#include <poll.h>
#include <sys/select.h>

#include "textio/ending/chunks.h"
#include "textio/ending/system_calls.h"

namespace textio {

namespace {

// In an ending, an output that takes nothing for this long is given up.
constexpr int kGiveUpMilliseconds = 1000;
// How long an output that refused bytes is left alone before it is asked
// again.
constexpr int kRefusalPauseMilliseconds = 20;

// The handlers run on this same thread, so a relaxed access is enough. An
// int, not a bool: some targets have no lock-free one-byte atomics.
constinit std::atomic<int> ending_has_begun{0};
static_assert(std::atomic<int>::is_always_lock_free);

template <typename Apply>
void for_each_blocked_signal(Apply apply) {  // signal-safe
  for (const handled_signal& handled : kHandledSignals) apply(handled.number);
  for_each_fatal_signal([&apply](int signal_number) {
    if (signal_number != SIGPIPE) apply(signal_number);
  });
}

sigset_t blocked_signal_set() {  // signal-safe
  sigset_t set;
  sigemptyset(&set);
  for_each_blocked_signal([&set](int signal_number) { sigaddset(&set, signal_number); });
  return set;
}

}  // namespace

sigset_t mask_letting_signals_in() {  // main flow
  sigset_t open;
  sigprocmask(SIG_SETMASK, nullptr, &open);
  for_each_blocked_signal([&open](int signal_number) { sigdelset(&open, signal_number); });
  std::atomic_signal_fence(std::memory_order_seq_cst);
  return open;
}

void wait_with_signals_let_in(int fd, short events) {  // main flow
  const sigset_t open = mask_letting_signals_in();
  pollfd wanted{fd, events, 0};
  while (sys().poll_with_mask(&wanted, 1, &open) < 0 && errno == EINTR) {
  }
}

signal_block::signal_block() {  // signal-safe
  const sigset_t blocked = blocked_signal_set();
  sigprocmask(SIG_BLOCK, &blocked, &previous_);
}

signal_block::~signal_block() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }  // signal-safe

sigset_t ending_signal_set() {  // signal-safe
  sigset_t set = blocked_signal_set();
  sigaddset(&set, SIGPIPE);
  return set;
}

void block_signals_for_good() {  // signal-safe
  const sigset_t ending = ending_signal_set();
  sigprocmask(SIG_BLOCK, &ending, nullptr);
  ending_has_begun.store(1, std::memory_order_relaxed);
}

bool ending_begun() {  // signal-safe
  return ending_has_begun.load(std::memory_order_relaxed) != 0;
}

bool wait_until_writable(int fd) {  // signal-safe
  // An error is not a give-up: the write then tells what it is. A handler
  // has begun an ending, so it never takes the main flow's wait below.
  if (ending_begun()) return poll_writable(fd, kGiveUpMilliseconds) != 0;
  wait_with_signals_let_in(fd, POLLOUT);
  return true;
}

bool pause_after_refusal(int refusals) {  // signal-safe
  const timespec pause = span_of(kRefusalPauseMilliseconds);
  if (ending_begun()) {
    if (refusals * kRefusalPauseMilliseconds > kGiveUpMilliseconds) return false;
    ::nanosleep(&pause, nullptr);
    return true;
  }
  // The main flow's pause (a handler has begun an ending): a handler let
  // in here ends the run and never returns.
  const sigset_t open = mask_letting_signals_in();
  ::pselect(0, nullptr, nullptr, nullptr, &pause, &open);
  return true;
}

}  // namespace textio
