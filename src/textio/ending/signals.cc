// Signal safety, one rule for the ending library (docs/maintainers.md,
// "The signal-safety rule"): each definition is tagged `signal-safe` (a
// handler may run it) or `main flow` (start-up and the main flow only).
#include "textio/ending/signals.h"

#include <atomic>
#include <cerrno>
#include <ctime>

#include <poll.h>
#include <sys/select.h>
#include <sys/time.h>

#include "textio/ending/chunks.h"
#include "textio/ending/system_calls.h"

namespace textio {

namespace {

// In an ending, the outputs are given up once none has taken a byte for
// this long.
constexpr int kGiveUpMilliseconds = 1000;
// How long an output that refused bytes is left alone before it is asked
// again.
constexpr int kRefusalPauseMilliseconds = 20;
// How often the timer of an ending's console write interrupts it, to look
// at the deadline; a tick that comes before the write has begun is
// followed by the next.
constexpr int kDeadlineTickMilliseconds = 50;

// The handlers run on this same thread, so a relaxed access is enough. An
// int, not a bool: some targets have no lock-free one-byte atomics.
constinit std::atomic<int> ending_has_begun{0};
// How many holds (signals_held) the main flow is inside: a handler that
// comes meanwhile notes its signal here and returns.
constinit std::atomic<int> holds_under_way{0};
constinit std::atomic<int> deferred_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

// When an output last took bytes in the ending. Written only once the
// ending has begun, with every signal blocked for good: nothing can
// interrupt its stores.
constinit timespec last_progress{};

timespec monotonic_now() {  // signal-safe
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

// What is left of the ending's shared deadline, in milliseconds (0 once it
// has passed).
int milliseconds_left() {  // signal-safe
  const timespec now = monotonic_now();
  const long long elapsed = (static_cast<long long>(now.tv_sec) - last_progress.tv_sec) * 1000 +
                            (now.tv_nsec - last_progress.tv_nsec) / 1'000'000;
  return elapsed >= kGiveUpMilliseconds ? 0 : static_cast<int>(kGiveUpMilliseconds - elapsed);
}

// Synchronous faults of the processor: put off, they would come straight
// back at the same instruction.
bool is_processor_fault(int signal_number) {  // signal-safe
  return signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGILL ||
         signal_number == SIGFPE;
}

template <typename Apply>
void for_each_blocked_signal(Apply apply) {  // signal-safe
  for_each_signal_fact([&apply](const signal_fact& fact) {
    if (fact.blocked) apply(fact.number);
  });
}

// The blocked set is made around every flush: worked out once. A handler
// that finds it not yet ready works it out too, to the same value.
constinit sigset_t blocked_set_made{};
constinit std::atomic<int> blocked_set_ready{0};

sigset_t blocked_signal_set() {  // signal-safe
  if (blocked_set_ready.load(std::memory_order_acquire) != 0) return blocked_set_made;
  sigset_t set;
  sigemptyset(&set);
  for_each_blocked_signal([&set](int signal_number) { sigaddset(&set, signal_number); });
  blocked_set_made = set;
  blocked_set_ready.store(1, std::memory_order_release);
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

namespace {

// Raises again a signal noted while a hold was under way. Delivered at
// once where the signals are open; where they are blocked, as soon as the
// mask opens.
void answer_noted_signal() {  // signal-safe
  if (const int noted = deferred_signal.exchange(0, std::memory_order_relaxed); noted != 0) {
    raise(noted);
  }
}

// For its lifetime, a point where the state is whole although a hold may be
// under way (a wait, a write that may wait): a handler that comes ends the
// run from here, and a signal noted before is answered first.
class hold_lifted {
 public:
  hold_lifted() : holds_(holds_under_way.exchange(0, std::memory_order_relaxed)) {  // main flow
    std::atomic_signal_fence(std::memory_order_seq_cst);
    answer_noted_signal();
  }
  ~hold_lifted() {  // main flow
    std::atomic_signal_fence(std::memory_order_seq_cst);
    holds_under_way.store(holds_, std::memory_order_relaxed);
  }
  hold_lifted(const hold_lifted&) = delete;
  hold_lifted& operator=(const hold_lifted&) = delete;

 private:
  int holds_;
};

}  // namespace

void lift_signal_holds() {  // main flow
  holds_under_way.store(0, std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  answer_noted_signal();
}

signals_held::signals_held() {  // signal-safe
  holds_under_way.fetch_add(1, std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

signals_held::~signals_held() {  // signal-safe
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (holds_under_way.fetch_sub(1, std::memory_order_relaxed) == 1) answer_noted_signal();
}

void wait_with_signals_let_in(int fd, short events) {  // main flow
  const sigset_t open = mask_letting_signals_in();
  const hold_lifted lifted;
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
  sigset_t set;
  sigemptyset(&set);
  for_each_signal_fact([&set](const signal_fact& fact) {
    if (fact.answer != signal_answer::ignored) sigaddset(&set, fact.number);
  });
  return set;
}

const signal_fact* fact_of_signal(int signal_number) {  // signal-safe
  for (const signal_fact& fact : kSignalFacts) {
    if (fact.number == signal_number) return &fact;
  }
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  if (signal_number >= SIGRTMIN && signal_number <= SIGRTMAX) return &kRealTimeSignalFacts;
#endif
  return nullptr;
}

int signal_behind_write_error(int error) {  // signal-safe
  if (error == 0) return 0;
  for (const signal_fact& fact : kSignalFacts) {
    if (fact.behind_write_error == error) return fact.number;
  }
  return 0;
}

void block_signals_for_good() {  // signal-safe
  const sigset_t ending = ending_signal_set();
  sigprocmask(SIG_BLOCK, &ending, nullptr);
  if (ending_has_begun.exchange(1, std::memory_order_relaxed) == 0) last_progress = monotonic_now();
}

void note_output_progress() {  // signal-safe
  if (ending_begun()) last_progress = monotonic_now();
}

bool ending_begun() {  // signal-safe
  return ending_has_begun.load(std::memory_order_relaxed) != 0;
}

bool wait_until_writable(int fd) {  // signal-safe
  // An error is not a give-up: the write then tells what it is. A handler
  // has begun an ending, so it never takes the main flow's wait below.
  if (ending_begun()) return poll_writable(fd, milliseconds_left()) != 0;
  wait_with_signals_let_in(fd, POLLOUT);
  return true;
}

bool pause_after_refusal() {  // signal-safe
  if (ending_begun()) {
    const int left = milliseconds_left();
    if (left == 0) return false;
    const timespec pause =
        span_of(left < kRefusalPauseMilliseconds ? left : kRefusalPauseMilliseconds);
    sys().nanosleep(&pause, nullptr);
    return true;
  }
  // The main flow's pause (a handler has begun an ending): a handler let
  // in here ends the run and never returns.
  const timespec pause = span_of(kRefusalPauseMilliseconds);
  const sigset_t open = mask_letting_signals_in();
  const hold_lifted lifted;
  sys().sleep_with_mask(&pause, &open);
  return true;
}

bool defer_while_held(int signal_number, const siginfo_t* info) {  // signal-safe
  if (holds_under_way.load(std::memory_order_relaxed) == 0) return false;
  // A fault of the processor itself (not one sent by another process).
  if (is_processor_fault(signal_number) && info != nullptr && info->si_code > 0) return false;
  int none = 0;
  deferred_signal.compare_exchange_strong(none, signal_number, std::memory_order_relaxed);
  return true;
}

namespace {

// The main flow's write, with the blocked signals let in. A hold goes up
// only once the mask is open (a signal delivered as sigprocmask returns, or
// one noted before, ends the run before the write begins), and comes down
// only once `done` holds what the write took: a handler that comes while
// the write is under way is put off until then, and answered at once.
ssize_t write_letting_signals_in(int fd, const char* data, std::size_t size,
                                 std::size_t& done) {  // main flow
  const sigset_t open = mask_letting_signals_in();
  sigset_t blocked;
  sigprocmask(SIG_SETMASK, &open, &blocked);
  ssize_t put;
  int error;
  {
    const hold_lifted lifted;
    const signals_held held;
    put = sys().write(fd, data, size);
    error = errno;
    if (put > 0) done += static_cast<std::size_t>(put);
  }
  sigprocmask(SIG_SETMASK, &blocked, nullptr);
  errno = error;
  return put;
}

extern "C" void on_deadline_tick(int) {}  // signal-safe: it only interrupts the write

// An ending's write, cut off at the shared deadline by an interval timer.
// Every handled signal is blocked for good by now, so the timer's signal is
// borrowed: its handler only interrupts the write. The timer is stopped, a
// tick still pending dropped (ignoring a pending signal discards it) and
// the signal's own action put back before this returns.
ssize_t write_cut_off_at_deadline(int fd, const char* data, std::size_t size,
                                  std::size_t& done) {  // signal-safe
  struct sigaction tick {};
  tick.sa_handler = on_deadline_tick;
  sigemptyset(&tick.sa_mask);
  struct sigaction previous {};
  sys().sigaction(SIGALRM, &tick, &previous);
  const timeval every{0, kDeadlineTickMilliseconds * 1000};
  const itimerval ticking{every, every};
  sys().setitimer(ITIMER_REAL, &ticking, nullptr);
  sigset_t alarm_only;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  sigset_t held;
  sigprocmask(SIG_UNBLOCK, &alarm_only, &held);
  ssize_t put;
  do {
    put = sys().write(fd, data, size);
  } while (put < 0 && errno == EINTR && milliseconds_left() > 0);
  int error = errno;
  if (put < 0 && error == EINTR) error = ETIMEDOUT;
  if (put > 0) done += static_cast<std::size_t>(put);
  sigprocmask(SIG_SETMASK, &held, nullptr);
  const itimerval stopped{};
  sys().setitimer(ITIMER_REAL, &stopped, nullptr);
  struct sigaction discard {};
  discard.sa_handler = SIG_IGN;
  sigemptyset(&discard.sa_mask);
  sys().sigaction(SIGALRM, &discard, nullptr);
  sys().sigaction(SIGALRM, &previous, nullptr);
  errno = error;
  return put;
}

}  // namespace

ssize_t write_that_may_wait(int fd, const char* data, std::size_t size,
                            std::size_t& done) {  // signal-safe
  return ending_begun() ? write_cut_off_at_deadline(fd, data, size, done)
                        : write_letting_signals_in(fd, data, size, done);
}

}  // namespace textio
