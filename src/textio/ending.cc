// The ending path: the signal handlers, the abnormal end, the failure report
// writer, the blocking of the handled signals and the closing of every unit.
//
// The signal handlers do only async-signal-safe work: write(2) to standard
// error, then the closing of all units, named files first (flushing
// published output with poll(2), fcntl(2), ioctl(2) and write(2), cutting
// the report file with fstat(2) and ftruncate(2), close(2), with the
// signals blocked through sigprocmask(2)), then sigaction(2) and abort(),
// _exit() or raise(). They never allocate, never touch stdio, and never
// return. Each function below says whether a handler may run it; those
// that may call nothing that is not marked so as well.
//
// A stalled output never holds a signal back: while the main flow waits
// for an output to take bytes, the handled signals are let in (ppoll), and
// a write carries only what the output can take at once. The state a
// handler finds there is whole: the bytes written so far are counted.
// Everything else a handler reads is either an atomic run mark or state
// that the main flow changes only with the handled signals blocked.
#include "textio/ending.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "textio/channels.h"
#include "textio/decimal.h"
#include "textio/posix_io.h"

namespace textio {

namespace {

// The one way the ending path reaches the channels' state.
text_channels* const run_channels = &channels;

constexpr int kExitAfterSoftEnding = 1;
// In an ending, an output that takes nothing for this long is given up.
constexpr int kGiveUpMilliseconds = 1000;
constexpr std::string_view kCloseContext = "close";
constexpr std::string_view kEndfileContext = "endfile";
constexpr std::string_view kSecondFailureNotice =
    "run_fail: called again while a failure was being reported; aborting";

// The signals kept out while a unit or a buffer changes: the handled ones
// and every fatal one but the broken pipe. That one comes from the write
// that met it, when the state is whole, and blocking it would turn it into
// a write error.
template <typename Apply>
void for_each_blocked_signal(Apply apply) {  // signal-safe
  for (int signal_number : kHandledSignals) apply(signal_number);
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

void restore_default_action(int signal_number) {  // signal-safe
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
}

// Everything a handler keeps out while it ends the run.
sigset_t ending_signal_set() {  // signal-safe
  sigset_t set = blocked_signal_set();
  sigaddset(&set, SIGPIPE);
  return set;
}

// Collects report text in a fixed buffer and writes it to standard error in
// pieces. Signal-safe.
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

// Cuts the file behind the last byte this run wrote, so that no bytes of an
// older, longer file remain behind the new lines. Signal-safe.
std::optional<failure> cut_behind_written_lines(unit_record& record) {
  std::optional<failure> failed;
  std::int64_t written_end = record.output.position();
  if (const int error = record.output.flush(); error != 0) {
    // The device refused the last lines (a full disk, say). Cutting behind
    // the last whole line that reached the file leaves no part of a line
    // and no older bytes behind them.
    failed = failure::system(error, kCloseContext);
    written_end = record.output.whole_lines_written_end();
  }
  if (!record.is_seekable || !record.has_file_name) return failed;
  struct stat status;
  if (::fstat(record.stream, &status) != 0) return failed;
  if (written_end >= static_cast<std::int64_t>(status.st_size)) return failed;
  if (::ftruncate(record.stream, static_cast<off_t>(written_end)) != 0 && !failed) {
    return failure::numbered(kTruncationFailed, kEndfileContext);
  }
  return failed;
}

// Not signal-safe (strerror); the failure report runs on the main flow.
void write_first_line(error_writer& out, failure what) {
  out << what.context;
  if (what.is_system_error ||
      (what.number >= 0 && what.number < kFirstMessageNumber)) {
    out << ": " << std::string_view(std::strerror(what.number));
  } else if (what.number == kEndOfInput) {
    out << ": end of file";
  } else if (what.number <= kLastMessageNumber && what.number >= kFirstMessageNumber) {
    out << ": " << failure_message(what.number);
  } else {
    out << ": illegal error number " << what.number;
  }
  out << "\n";
}

// Not signal-safe; main flow only.
void write_state_lines(error_writer& out, std::int32_t unit) {
  const text_channels& state = *run_channels;
  if (unit == kNoUnit) {
    out << "apparent state: internal I/O\n";
  } else {
    out << "apparent state: unit " << unit << " ";
    const unit_record& record = state.unit(unit);
    if (record.has_file_name) {
      out << "named " << record.name() << "\n";
    } else {
      out << "(unnamed)\n";
    }
  }
  const statement_record& recent = state.recent();
  if (recent.layout.data() != nullptr) out << "last format: " << recent.layout << "\n";
  out << "lately " << (recent.reading ? "reading" : "writing") << " "
      << (recent.sequential ? "sequential" : "direct") << " "
      << (recent.formatted ? "formatted" : "unformatted") << " "
      << (recent.external ? "external" : "internal");
}

std::string_view signal_message(int signal_number) {  // signal-safe
  switch (signal_number) {
    case SIGFPE: return "Floating Exception";
    case SIGABRT: return "IOT Trap";
    case SIGINT: return "Interrupt";
    default: return "Killed";
  }
}

ending signal_ending(int signal_number) {  // signal-safe
  return signal_number == SIGINT || signal_number == SIGTERM ? ending::soft : ending::hard;
}

extern "C" void handle_signal(int signal_number) {  // signal-safe
  run_abend(signal_message(signal_number), signal_ending(signal_number));
}

// Closes the units that have a file name (the report file), before any
// other, so that a file never waits on a stalled console. Signal-safe.
void close_named_units(text_channels& state) {
  for (std::int32_t unit = 0; unit < kUnitCount; ++unit) {
    if (state.unit(unit).has_file_name) close_unit(state.unit(unit));
  }
}

// A fatal signal (a hang-up, a broken pipe, Ctrl-\\, a limit, a fault...):
// the report file is finished (its whole lines, cut behind them, closed);
// nothing more is written to a console, which may be gone; the process then
// ends by the same signal with its default action, so that the status a
// shell sees and any core are the usual ones. Signal-safe.
extern "C" void handle_fatal_signal(int signal_number) {
  text_channels& state = *run_channels;
  block_handled_signals_for_good();
  if (state.started() && state.first_close_all()) close_named_units(state);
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
void install_handler(int signal_number, void (*handler)(int),
                     if_ignored ignored) {  // not signal-safe (start-up)
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_mask = ending_signal_set();
  struct sigaction previous {};
  if (sigaction(signal_number, &action, &previous) != 0) return;
  if (ignored == if_ignored::stays_ignored && previous.sa_handler == SIG_IGN) {
    sigaction(signal_number, &previous, nullptr);
  }
}

void ignore_signal(int signal_number) {  // not signal-safe (start-up)
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

}  // namespace

signal_block::signal_block() {  // signal-safe
  const sigset_t blocked = blocked_signal_set();
  sigprocmask(SIG_BLOCK, &blocked, &previous_);
}

signal_block::~signal_block() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

void block_handled_signals_for_good() {  // signal-safe
  const sigset_t ending = ending_signal_set();
  sigprocmask(SIG_BLOCK, &ending, nullptr);
  run_channels->mark_ending_begun();
}

void install_ending_hooks() {  // not signal-safe (start-up)
  for (int signal_number : kHandledSignals) {
    install_handler(signal_number, handle_signal,
                    signal_number == SIGINT ? if_ignored::stays_ignored : if_ignored::handled);
  }
  for_each_fatal_signal([](int signal_number) {
    install_handler(signal_number, handle_fatal_signal, if_ignored::stays_ignored);
  });
  // A file-size limit then arrives as the write error EFBIG and takes the
  // write-error ending, which finishes the report file behind whole lines.
  ignore_signal(SIGXFSZ);
  std::atexit(close_all_at_exit);
}

namespace {

// Waits until `fd` shows `events`, with `mask` as the signal mask while it
// waits. Signal-safe.
int wait_for_events(int fd, short events, const sigset_t& mask) {
  pollfd wanted{fd, events, 0};
#if defined(TALLYWEAVE_HAVE_PPOLL)
  return ::ppoll(&wanted, 1, nullptr, &mask);
#else
  // Without the atomic swap of the mask: a signal that comes between the
  // two calls is delivered as the first one returns, and the handlers let
  // in here never return, so no wake-up can be lost.
  sigset_t previous;
  sigprocmask(SIG_SETMASK, &mask, &previous);
  const int ready = ::poll(&wanted, 1, -1);
  const int error = errno;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return ready;
#endif
}

// Waits for `events` on `fd` with the blocked signals let in: a handler may
// run while this waits, and finds every unit whole. Main flow only (in an
// ending they stay blocked). Signal-safe.
void wait_with_signals_let_in(int fd, short events) {
  sigset_t open;
  sigprocmask(SIG_SETMASK, nullptr, &open);
  for_each_blocked_signal([&open](int signal_number) { sigdelset(&open, signal_number); });
  // What the main flow stored so far (a flush's progress) is in memory
  // before a handler can run.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  while (wait_for_events(fd, events, open) < 0 && errno == EINTR) {
  }
}

}  // namespace

bool wait_until_writable(int fd) {  // signal-safe
  // An error is not a give-up: the write then tells what it is.
  if (run_channels->ending_begun()) return poll_writable(fd, kGiveUpMilliseconds) != 0;
  wait_with_signals_let_in(fd, POLLOUT);
  return true;
}

void wait_until_readable(int fd) { wait_with_signals_let_in(fd, POLLIN); }

// Signals stay blocked throughout, so that a handler never closes a unit
// that is half closed. Signal-safe.
std::optional<failure> close_unit(unit_record& record) {
  signal_block blocked;
  record.at_end = false;
  if (!record.connected()) {
    record.forget_name();
    return std::nullopt;
  }
  if (record.last_was_write) {
    // A failed cut leaves the unit connected and named, so the report can
    // name it; the closing of all units then closes it.
    if (std::optional<failure> failed = cut_behind_written_lines(record)) return failed;
  }
  std::optional<failure> failed;
  if (record.has_file_name) {
    if (::close(record.stream) != 0) failed = failure::system(errno, kCloseContext);
    record.forget_name();
  }
  record.disconnect();
  // A closed unit takes no line until it is connected again.
  record.last_was_write = false;
  record.can_write = false;
  return failed;
}

void run_close_all() {  // signal-safe
  text_channels& state = *run_channels;
  if (!state.started()) return;
  state.set_busy(false);
  if (!state.first_close_all()) return;
  close_named_units(state);
  for (std::int32_t unit = 0; unit < kUnitCount; ++unit) close_unit(state.unit(unit));
}

void write_error_line(std::initializer_list<std::string_view> pieces) {  // signal-safe
  error_writer out;
  for (std::string_view piece : pieces) out << piece;
  out << "\n";
}

void run_abend(std::string_view message, ending how) {  // signal-safe
  block_handled_signals_for_good();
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

// Not signal-safe: the failure report runs on the main flow.
void run_fail(failure what) {
  block_handled_signals_for_good();
  text_channels& state = *run_channels;
  {
    error_writer out;
    write_first_line(out, what);
    if (!state.first_failure_report()) {
      out << kSecondFailureNotice;
      out.flush();
      std::abort();
    }
    if (state.started()) {
      write_state_lines(out, what.unit == kStatementUnit ? state.current_unit() : what.unit);
    }
  }
  state.set_busy(false);
  run_abend(" IO", ending::hard);
}

void run_fail(std::int32_t number, std::string_view context) {
  run_fail(failure::numbered(number, context));
}

}  // namespace textio
