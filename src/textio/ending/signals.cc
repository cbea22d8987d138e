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

constexpr timespec span_of(int milliseconds) {
  return {milliseconds / 1000, (milliseconds % 1000) * 1'000'000L};
}

// The handlers run on this same thread, so a relaxed access is enough. An
// int, not a bool: some targets have no lock-free one-byte atomics.
constinit std::atomic<int> ending_has_begun{0};
static_assert(std::atomic<int>::is_always_lock_free);

template <typename Apply>
void for_each_blocked_signal(Apply apply) {
  for (const handled_signal& handled : kHandledSignals) apply(handled.number);
  for_each_fatal_signal([&apply](int signal_number) {
    if (signal_number != SIGPIPE) apply(signal_number);
  });
}

sigset_t blocked_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for_each_blocked_signal([&set](int signal_number) { sigaddset(&set, signal_number); });
  return set;
}

// The signal mask with the blocked signals let in. What the main flow
// stored so far (a flush's progress) is in memory before a handler can run
// under it.
sigset_t mask_letting_signals_in() {
  sigset_t open;
  sigprocmask(SIG_SETMASK, nullptr, &open);
  for_each_blocked_signal([&open](int signal_number) { sigdelset(&open, signal_number); });
  std::atomic_signal_fence(std::memory_order_seq_cst);
  return open;
}

// Waits for `events` on `fd` with the blocked signals let in: a handler may
// run while this waits, and finds the ending state whole.
void wait_with_signals_let_in(int fd, short events) {
  const sigset_t open = mask_letting_signals_in();
  pollfd wanted{fd, events, 0};
  while (sys().poll_with_mask(&wanted, 1, &open) < 0 && errno == EINTR) {
  }
}

}  // namespace

signal_block::signal_block() {
  const sigset_t blocked = blocked_signal_set();
  sigprocmask(SIG_BLOCK, &blocked, &previous_);
}

signal_block::~signal_block() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

sigset_t ending_signal_set() {
  sigset_t set = blocked_signal_set();
  sigaddset(&set, SIGPIPE);
  return set;
}

void block_signals_for_good() {
  const sigset_t ending = ending_signal_set();
  sigprocmask(SIG_BLOCK, &ending, nullptr);
  ending_has_begun.store(1, std::memory_order_relaxed);
}

bool ending_begun() { return ending_has_begun.load(std::memory_order_relaxed) != 0; }

bool wait_until_writable(int fd) {
  // An error is not a give-up: the write then tells what it is.
  if (ending_begun()) return poll_writable(fd, kGiveUpMilliseconds) != 0;
  wait_with_signals_let_in(fd, POLLOUT);
  return true;
}

void wait_until_readable(int fd) { wait_with_signals_let_in(fd, POLLIN); }

bool pause_after_refusal(int refusals) {
  const timespec pause = span_of(kRefusalPauseMilliseconds);
  if (ending_begun()) {
    if (refusals * kRefusalPauseMilliseconds > kGiveUpMilliseconds) return false;
    ::nanosleep(&pause, nullptr);
    return true;
  }
  // A handler let in here ends the run and never returns.
  const sigset_t open = mask_letting_signals_in();
  ::pselect(0, nullptr, nullptr, nullptr, &pause, &open);
  return true;
}

void let_in_signal_behind(int write_error) {
  int signal_number = 0;
  if (write_error == EIO) signal_number = SIGHUP;
  if (write_error == EPIPE) signal_number = SIGPIPE;
  struct sigaction action {};
  if (signal_number == 0 || sigaction(signal_number, nullptr, &action) != 0 ||
      action.sa_handler == SIG_IGN) {
    return;
  }
  sigset_t open;
  sigprocmask(SIG_SETMASK, nullptr, &open);
  sigdelset(&open, signal_number);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  // A handler let in here ends the run and never returns; a signal already
  // pending is delivered as the mask opens.
  const timespec limit = span_of(kGiveUpMilliseconds);
  ::pselect(0, nullptr, nullptr, nullptr, &limit, &open);
}

}  // namespace textio
