#include "support/child.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "support/child_limits.h"
#include "support/platform.h"
#include "support/temp_dir.h"

namespace test_support {
namespace {

using steady = std::chrono::steady_clock;

constexpr int kStandardStreams = 3;
constexpr int kPollMilliseconds = 1;
constexpr std::size_t kReadChunk = 1 << 16;
constexpr int kBodyThrewStatus = 125;
constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();
constexpr std::size_t kObservedPiece = std::size_t{1} << 20;

std::string system_error_text(int number) { return std::system_category().message(number); }

// The harness writes to pipes whose reader may be gone; that must fail with
// EPIPE here rather than kill the test process. Children get SIGPIPE back.
void ignore_sigpipe_in_harness() {
  static const bool done = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

void close_if_open(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

int open_or_fail(const char* path, int flags) {
  const int fd = ::open(path, flags | O_CLOEXEC, 0644);
  if (fd < 0) ADD_FAILURE() << "cannot open " << path << ": " << system_error_text(errno);
  return fd;
}

// A copy of a descriptor the test supplies, so that the harness closes its
// own and the test keeps the original.
int copy_of_supplied(int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, kStandardStreams);
  if (copy < 0)
    ADD_FAILURE() << "the supplied descriptor " << fd << ": " << system_error_text(errno);
  return copy;
}

// Both ends close on exec; the child's end is moved onto 0, 1 or 2 by dup2.
bool make_pipe(int ends[2]) {
  if (pipe_closing_on_exec(ends) == 0) return true;
  ADD_FAILURE() << "pipe: " << system_error_text(errno);
  ends[0] = ends[1] = -1;
  return false;
}

// Runs in the child between fork and the body: only async-signal-safe calls.
void reset_signals(const std::vector<signal_setting>& settings) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  ::sigemptyset(&action.sa_mask);
  for (int number = 1; number < NSIG; ++number) ::sigaction(number, &action, nullptr);
  for (const signal_setting& setting : settings) {
    action.sa_handler = setting.action == disposition::ignored ? SIG_IGN : SIG_DFL;
    ::sigaction(setting.signal, &action, nullptr);
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// The limits every child gets (support/child_limits.h), then those the
// options ask for. Async-signal-safe.
void limit_resources(const child_limits& shared, const std::vector<resource_limit>& limits) {
  apply_child_limits(shared);
  for (const resource_limit& limit : limits) {
    const struct rlimit value {
      static_cast<rlim_t>(limit.value), static_cast<rlim_t>(limit.value)
    };
    ::setrlimit(limit.resource, &value);
  }
}

// Gives up root for `id` as user and group, without supplementary groups.
// Async-signal-safe calls only.
bool become_user(unsigned id) {
  return ::setgroups(0, nullptr) == 0 && ::setgid(static_cast<gid_t>(id)) == 0 &&
         ::setuid(static_cast<uid_t>(id)) == 0;
}

// Puts `fds[i]` on descriptor i (or closes i when it is negative). Sources
// that already sit on 0 to 2 are first moved out of the way.
void install_standard_streams(int (&fds)[kStandardStreams]) {
  for (int& fd : fds) {
    if (fd >= 0 && fd < kStandardStreams) fd = ::fcntl(fd, F_DUPFD_CLOEXEC, kStandardStreams);
  }
  for (int target = 0; target < kStandardStreams; ++target) {
    if (fds[target] >= 0) {
      ::dup2(fds[target], target);
    } else {
      ::close(target);
    }
  }
}

void write_all_to_stderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t put = ::write(STDERR_FILENO, text.data(), text.size());
    if (put <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(put));
  }
}

// Appends at most `allowed` bytes to `into`, calling read_some(where, size,
// offset) until it gives 0 or fails (EINTR retried). Returns the last
// result with its errno; a positive result means the allowance ran out.
// The harness looks every millisecond and mostly finds nothing new: reading
// into a buffer of its own and appending what came costs a copy of what was
// read, where growing the string first would clear a whole chunk each time.
template <typename ReadSome>
std::pair<ssize_t, int> append_read(std::string& into, std::size_t allowed, ReadSome read_some) {
  std::array<char, kReadChunk> chunk;
  ssize_t got = 1;
  int error = 0;
  while (allowed > 0) {
    got = read_some(chunk.data(), std::min(allowed, chunk.size()), into.size());
    error = errno;
    if (got > 0) {
      into.append(chunk.data(), static_cast<std::size_t>(got));
      allowed -= static_cast<std::size_t>(got);
    } else if (!(got < 0 && error == EINTR)) {
      break;
    }
  }
  return {got, error};
}

// Reads what is available now from a non-blocking descriptor, at most
// `allowed` bytes. Returns false at end of file or on an error.
bool read_available(int fd, std::string& into, std::size_t allowed) {
  const auto [got, error] = append_read(
      into, allowed,
      [fd](char* where, std::size_t size, std::size_t) { return ::read(fd, where, size); });
  return got > 0 || (got < 0 && error == EAGAIN);
}

// Reads at most `allowed` of the bytes appended to a regular file since the
// last look.
void read_new_file_bytes(int fd, std::string& into, std::size_t allowed) {
  append_read(into, allowed, [fd](char* where, std::size_t size, std::size_t offset) {
    return ::pread(fd, where, size, static_cast<off_t>(offset));
  });
}

std::size_t file_size(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || status.st_size < 0) return 0;
  return static_cast<std::size_t>(status.st_size);
}

process_end decode_wait_status(int status) {
  if (WIFEXITED(status)) return exited(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return killed(WTERMSIG(status));
  return {};
}

// One captured output stream of the child.
struct output_channel {
  output_sink sink = output_sink::file;
  std::filesystem::path file;
  int child_fd = -1;
  int parent_fd = -1;  // pipe reading end, or a reading descriptor on the file
  // A pipe's writing end kept by the harness, only to see whether the pipe
  // is full and which status flags the child left on it; it never writes.
  int writer_fd = -1;
  bool open_for_reading = false;
  std::string bytes;

  void prepare(output_sink wanted, const std::filesystem::path& capture_file, int supplied) {
    sink = wanted;
    switch (sink) {
      case output_sink::file:
        file = capture_file;
        child_fd = open_or_fail(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
        parent_fd = open_or_fail(file.c_str(), O_RDONLY);
        break;
      case output_sink::pipe: {
        int ends[2];
        if (make_pipe(ends)) {
          parent_fd = ends[0];
          child_fd = ends[1];
          writer_fd = ::fcntl(child_fd, F_DUPFD_CLOEXEC, kStandardStreams);
          set_nonblocking(parent_fd);
          open_for_reading = true;
        }
        break;
      }
      case output_sink::dev_null:
        child_fd = open_or_fail("/dev/null", O_WRONLY);
        break;
      case output_sink::dev_full:
        child_fd = open_or_fail(kFullDevice, O_WRONLY);
        break;
      case output_sink::closed:
        break;
      case output_sink::descriptor:
        child_fd = copy_of_supplied(supplied);
        break;
    }
  }

  bool is_pipe_open() const { return sink == output_sink::pipe && open_for_reading; }

  // Everything the child has written here so far has been taken in (or can
  // no longer be: a pipe the harness closed, an output nobody sees).
  bool fully_observed() const {
    if (sink == output_sink::file) return parent_fd < 0 || bytes.size() >= file_size(parent_fd);
    if (!is_pipe_open()) return true;
    pollfd readable{parent_fd, POLLIN, 0};
    return ::poll(&readable, 1, 0) == 0;
  }

  // The pipe takes no more: a writer of a page or more is held back.
  bool pipe_full() const {
    if (writer_fd < 0) return false;
    pollfd writable{writer_fd, POLLOUT, 0};
    return ::poll(&writable, 1, 0) == 0;
  }

  // The writing end's status flags, then the harness lets go of it.
  int release_writer() {
    const int flags = writer_fd >= 0 ? ::fcntl(writer_fd, F_GETFL) : -1;
    close_if_open(writer_fd);
    return flags;
  }

  // How many bytes the child has written so far, where that can be seen.
  std::size_t written() const {
    if (sink == output_sink::file && parent_fd >= 0) return file_size(parent_fd);
    return bytes.size();
  }

  // Takes in what the child has written so far: from a pipe up to `limit`
  // bytes in all, so that a writer can be held back; from a file a bounded
  // piece, and only when `watch_file` (something waits for its text).
  void observe(std::size_t limit, bool watch_file) {
    if (watch_file && sink == output_sink::file && parent_fd >= 0) {
      read_new_file_bytes(parent_fd, bytes, kObservedPiece);
    }
    if (is_pipe_open() && bytes.size() < limit) {
      const std::size_t allowed = std::min(limit - bytes.size(), kObservedPiece);
      if (!read_available(parent_fd, bytes, allowed)) stop_reading();
    }
  }

  void stop_reading() {
    open_for_reading = false;
    close_if_open(parent_fd);
  }

  // After the child has ended: everything that is left.
  void finish() {
    if (sink == output_sink::file && parent_fd >= 0) {
      read_new_file_bytes(parent_fd, bytes, kUnlimited);
    }
    if (is_pipe_open()) read_available(parent_fd, bytes, kUnlimited);
    stop_reading();
  }

  ~output_channel() {
    close_if_open(child_fd);
    close_if_open(parent_fd);
    close_if_open(writer_fd);
  }
};

class child_run {
 public:
  child_run(std::string_view stdin_bytes, const child_settings& options)
      : options_(options), stdin_bytes_(stdin_bytes) {}
  ~child_run() {
    close_if_open(reset_ends_[0]);
    close_if_open(reset_ends_[1]);
  }
  child_run(const child_run&) = delete;
  child_run& operator=(const child_run&) = delete;

  // Forks; the child runs `body` as the options say. The child's pid, or
  // -1 (and a failure).
  pid_t start(const std::function<void()>& body) {
    ignore_sigpipe_in_harness();
    timeout_ = scaled_timeout(options_.timeout);
    limits_ = limits_for(options_.output_limit, timeout_);
    prepare();
    // Pending output of this process would otherwise be written twice.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
      ADD_FAILURE() << "fork: " << system_error_text(errno);
      return pid;
    }
    if (pid == 0) run_as_child(body);
    close_if_open(stdin_child_fd_);
    close_if_open(out_.child_fd);
    close_if_open(err_.child_fd);
    close_if_open(reset_ends_[1]);
    return pid;
  }

  std::chrono::milliseconds timeout() const { return timeout_; }

  child_result run(const std::function<void()>& body) {
    const pid_t pid = start(body);
    if (pid < 0) return {};
    child_result result;
    result.end = supervise(pid);
    result.end_time = steady::now();
    result.stdout_pipe_flags_at_end = out_.release_writer();
    close_if_open(stdin_parent_fd_);
    out_.finish();
    err_.finish();
    result.out = std::move(out_.bytes);
    result.err = std::move(err_.bytes);
    result.signals_sent = next_signal_;
    result.signal_times = signal_times_;
    result.first_stderr_time = first_stderr_time_;
    if (!result.first_stderr_time && !result.err.empty())
      result.first_stderr_time = result.end_time;
    if (result.timed_out()) {
      ADD_FAILURE() << "the child ran longer than " << timeout_.count() << " ms and was killed; "
                    << result.describe();
    }
    if (result.overran()) {
      ADD_FAILURE() << "the child wrote more than " << options_.output_limit
                    << " bytes and was killed; " << result.describe();
    }
    if (result.stuck()) {
      ADD_FAILURE() << awaited_text() << " cannot show any more, which signal event "
                    << next_signal_ + 1 << " waits for: the child is blocked reading its "
                    << "standard input, which has nothing more for it; " << result.describe();
    }
    const bool child_ended =
        result.end.how == process_end::kind::exited || result.end.how == process_end::kind::killed;
    if (child_ended) {
      // A text seen just before the end is no fault: the child merely ended
      // before the harness acted on it.
      if (awaits_text() && !awaited_text_shown(result)) {
        ADD_FAILURE() << "the child ended before " << awaited_text()
                      << " showed, which signal event " << next_signal_ + 1 << " waited for; "
                      << result.describe();
      }
    }
    return result;
  }

 private:
  void prepare() {
    // The child writes a byte here once its signals are reset: from then on
    // the handlers /proc shows for it are its own, not the harness's.
    if (make_pipe(reset_ends_)) set_nonblocking(reset_ends_[0]);
    prepare_stdin();
    out_.prepare(stdout_pipe_wanted() ? output_sink::pipe : options_.stdout_to,
                 capture_dir_ / "stdout", options_.stdout_descriptor);
    err_.prepare(options_.stderr_to, capture_dir_ / "stderr", options_.stderr_descriptor);
#ifdef F_SETPIPE_SZ
    if (out_.is_pipe_open() && options_.stdout_pipe_capacity) {
      ::fcntl(out_.parent_fd, F_SETPIPE_SZ, *options_.stdout_pipe_capacity);
    }
#endif
    if (options_.stdout_nonblocking && out_.child_fd >= 0) set_nonblocking(out_.child_fd);
  }

  // The options that only make sense on a pipe put standard output on one.
  bool stdout_pipe_wanted() const {
    bool stall_awaited = false;
    for (const signal_event& event : options_.signals) stall_awaited |= event.after_stdout_stalled;
    return options_.close_stdout_after || options_.stall_stdout_after || options_.stdout_pace ||
           options_.stdout_nonblocking || stall_awaited;
  }

  void prepare_stdin() {
    switch (options_.stdin_from) {
      case input_source::file: {
        const std::filesystem::path file = capture_dir_ / "stdin";
        write_file(file, stdin_bytes_);
        stdin_child_fd_ = open_or_fail(file.c_str(), O_RDONLY);
        break;
      }
      case input_source::pipe:
      case input_source::pipe_held_open: {
        int ends[2];
        if (make_pipe(ends)) {
          stdin_child_fd_ = ends[0];
          stdin_parent_fd_ = ends[1];
          set_nonblocking(stdin_parent_fd_);
          if (options_.stdin_nonblocking) set_nonblocking(stdin_child_fd_);
        }
        break;
      }
      case input_source::dev_null:
        stdin_child_fd_ = open_or_fail("/dev/null", O_RDONLY);
        break;
      case input_source::closed:
        break;
      case input_source::directory:
        stdin_child_fd_ = open_or_fail(capture_dir_.path().c_str(), O_RDONLY);
        break;
      case input_source::write_only: {
        const std::filesystem::path file = capture_dir_ / "stdin";
        write_file(file, stdin_bytes_);
        stdin_child_fd_ = open_or_fail(file.c_str(), O_WRONLY);
        break;
      }
      case input_source::descriptor:
        stdin_child_fd_ = copy_of_supplied(options_.stdin_descriptor);
        break;
    }
  }

  [[noreturn]] void run_as_child(const std::function<void()>& body) {
    limit_resources(limits_, options_.limits);
    if (options_.user_id && !become_user(*options_.user_id)) {
      write_all_to_stderr("run_in_child: cannot become the user asked for\n");
      ::_exit(kBodyThrewStatus);
    }
    if (options_.before_exec) options_.before_exec();
    reset_signals(options_.signal_dispositions);
    if (reset_ends_[1] >= 0) {
      const char reset = 'r';
      (void)!::write(reset_ends_[1], &reset, 1);
    }
    close_if_open(reset_ends_[0]);
    close_if_open(reset_ends_[1]);
    // The harness's ends of the pipes, or a body that does not exec would
    // keep its own input open and its output readable.
    close_if_open(stdin_parent_fd_);
    close_if_open(out_.parent_fd);
    close_if_open(err_.parent_fd);
    close_if_open(out_.writer_fd);
    close_if_open(err_.writer_fd);
    int fds[kStandardStreams] = {stdin_child_fd_, out_.child_fd, err_.child_fd};
    install_standard_streams(fds);
    try {
      if (options_.at_exec) options_.at_exec();
      body();
    } catch (...) {
      write_all_to_stderr("run_in_child: the body threw an exception\n");
      ::_exit(kBodyThrewStatus);
    }
    std::fflush(nullptr);
    ::_exit(0);
  }

  process_end supervise(pid_t pid) {
    const steady::time_point deadline = steady::now() + timeout_;
    stdin_due_ = steady::now() + options_.stdin_delay;
    for (;;) {
      // Looked at before the outputs are, so that whatever the child wrote
      // before it blocked is seen.
      const std::size_t event_before = next_signal_;
      const std::optional<unsigned long long> blocked = blocked_on_spent_input(pid);
      feed_stdin();
      pace_stdout();
      out_.observe(stdout_read_limit(), signals_pending());
      err_.observe(kUnlimited, stderr_text_awaited());
      if (!first_stderr_time_ && err_.written() > 0) first_stderr_time_ = steady::now();
      close_stdout_when_due();
      send_due_signals(pid);
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) return decode_wait_status(status);
      if (steady::now() >= deadline) return kill_child(pid, process_end::kind::timed_out);
      if (std::max(out_.written(), err_.written()) > options_.output_limit) {
        return kill_child(pid, process_end::kind::overran);
      }
      if (stuck_without_awaited_text(event_before, blocked, pid)) {
        return kill_child(pid, process_end::kind::stuck);
      }
      wait_for_activity();
    }
  }

  static process_end kill_child(pid_t pid, process_end::kind why) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {why, SIGKILL};
  }

  void feed_stdin() {
    if (stdin_parent_fd_ < 0 || steady::now() < stdin_due_) return;
    while (stdin_written_ < stdin_bytes_.size()) {
      const ssize_t put = ::write(stdin_parent_fd_, stdin_bytes_.data() + stdin_written_,
                                  stdin_bytes_.size() - stdin_written_);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0 && errno == EAGAIN) return;
      if (put < 0) {  // the child closed its end: nothing more can be fed
        close_if_open(stdin_parent_fd_);
        return;
      }
      stdin_written_ += static_cast<std::size_t>(put);
    }
    if (options_.stdin_from == input_source::pipe) close_if_open(stdin_parent_fd_);
  }

  bool signals_pending() const { return next_signal_ < options_.signals.size(); }

  bool stderr_text_awaited() const {
    return signals_pending() && !options_.signals[next_signal_].after_stderr_text.empty();
  }

  // The pending signal event waits for a text not seen yet.
  bool awaits_text() const {
    if (!signals_pending() || output_conditions_met_) return false;
    const signal_event& event = options_.signals[next_signal_];
    return !event.after_stdout_text.empty() || !event.after_stderr_text.empty();
  }

  // What the pending event waits for, for the failure messages.
  std::string awaited_text() const {
    const signal_event& event = options_.signals[next_signal_];
    std::string texts;
    if (!event.after_stdout_text.empty()) {
      texts = "\"" + printable_bytes(event.after_stdout_text) + "\" on standard output";
    }
    if (!event.after_stderr_text.empty()) {
      texts += (texts.empty() ? "\"" : " and \"") + printable_bytes(event.after_stderr_text) +
               "\" on standard error";
    }
    return texts;
  }

  bool awaited_text_shown(const child_result& result) const {
    const signal_event& event = options_.signals[next_signal_];
    return result.out.find(event.after_stdout_text) != std::string::npos &&
           result.err.find(event.after_stderr_text) != std::string::npos;
  }

  // While a text is awaited: the child blocked reading its standard input
  // pipe, which holds nothing and will be given nothing more, so that it
  // can write nothing until a signal comes. The value tells one such look
  // from the next (process_blocked_reading_stdin).
  std::optional<unsigned long long> blocked_on_spent_input(pid_t pid) const {
    if (!awaits_text() || stdin_parent_fd_ < 0 || stdin_written_ < stdin_bytes_.size() ||
        steady::now() < stdin_due_) {
      return std::nullopt;
    }
    int queued = 0;
    if (::ioctl(stdin_parent_fd_, FIONREAD, &queued) != 0 || queued != 0) return std::nullopt;
    return process_blocked_reading_stdin(pid);
  }

  // The awaited text can no longer come: the child was blocked on its spent
  // input before the outputs were looked at, all it wrote has been taken in
  // without the text, and it is still blocked without having run since,
  // through a whole round of the loop (a wake-up under way when a look is
  // taken is seen by the next).
  bool stuck_without_awaited_text(std::size_t event_before,
                                  std::optional<unsigned long long> blocked_before, pid_t pid) {
    const signal_event* event = signals_pending() ? &options_.signals[next_signal_] : nullptr;
    const bool observed = event && (event->after_stdout_text.empty() || out_.fully_observed()) &&
                          (event->after_stderr_text.empty() || err_.fully_observed());
    const bool still = observed && next_signal_ == event_before && blocked_before &&
                       blocked_on_spent_input(pid) == blocked_before;
    if (!still) {
      stuck_look_.reset();
      return false;
    }
    if (stuck_look_ == blocked_before) return true;
    stuck_look_ = blocked_before;
    return false;
  }

  // A paced reader is allowed one more portion once per period.
  void pace_stdout() {
    if (!options_.stdout_pace) return;
    const steady::time_point now = steady::now();
    if (now < next_pace_time_) return;
    pace_limit_ = out_.bytes.size() + options_.stdout_pace->bytes;
    next_pace_time_ = now + options_.stdout_pace->every;
  }

  // A pipe is read no further than the byte count a pending signal waits for
  // (so that the signal reaches a child that is still writing) and than the
  // broken-pipe point.
  std::size_t stdout_read_limit() const {
    std::size_t limit = options_.close_stdout_after.value_or(kUnlimited);
    limit = std::min(limit, options_.stall_stdout_after.value_or(kUnlimited));
    if (options_.stdout_pace) limit = std::min(limit, pace_limit_);
    if (signals_pending()) {
      const signal_event& event = options_.signals[next_signal_];
      const std::size_t awaited = event.after_stdout_bytes;
      if (out_.bytes.size() < awaited || event.after_stdout_stalled) {
        limit = std::min(limit, awaited);
      }
    }
    return limit;
  }

  void close_stdout_when_due() {
    if (options_.close_stdout_after && out_.bytes.size() >= *options_.close_stdout_after) {
      out_.stop_reading();
    }
  }

  // The child's own state, as the event asks: its handler for the signal
  // installed, blocked waiting. Where /proc cannot tell, the conditions are
  // taken to hold kUnobservableSettle after the others held.
  bool child_state_conditions_hold(const signal_event& event, pid_t pid) {
    if (!event.after_handler_installed && !event.after_child_waits) return true;
    if (!child_reset_) {
      char reset = 0;
      child_reset_ = ::read(reset_ends_[0], &reset, 1) == 1;
      if (!child_reset_) return false;
    }
    std::optional<bool> holds = true;
    if (event.after_handler_installed) holds = process_catches(pid, event.signal);
    if (holds.value_or(true) && event.after_child_waits) holds = process_waits(pid);
    if (holds.has_value()) return *holds;
    // A full pipe that the harness no longer reads holds the writer by
    // itself: no need to wait for what cannot be seen.
    if (event.after_stdout_stalled && !event.after_handler_installed) return true;
    if (!unobservable_since_) unobservable_since_ = steady::now();
    return steady::now() >= *unobservable_since_ + kUnobservableSettle;
  }

  bool output_conditions_hold(const signal_event& event) {
    if (out_.written() < event.after_stdout_bytes) return false;
    if (event.after_stdout_stalled && !out_.pipe_full()) return false;
    if (!event.after_stderr_text.empty() &&
        err_.bytes.find(event.after_stderr_text) == std::string::npos) {
      return false;
    }
    if (event.after_stdout_text.empty()) return true;
    const std::size_t overlap = event.after_stdout_text.size() - 1;
    const std::size_t from = text_searched_up_to_ > overlap ? text_searched_up_to_ - overlap : 0;
    text_searched_up_to_ = out_.bytes.size();
    return out_.bytes.find(event.after_stdout_text, from) != std::string::npos;
  }

  void send_due_signals(pid_t pid) {
    while (signals_pending()) {
      const signal_event& event = options_.signals[next_signal_];
      if (!conditions_met_at_) {
        // Output conditions, once met, stay met (a text is searched for once).
        if (!output_conditions_met_) {
          if (!output_conditions_hold(event)) return;
          output_conditions_met_ = true;
        }
        if (!child_state_conditions_hold(event, pid)) return;
        conditions_met_at_ = steady::now();
      }
      if (steady::now() < *conditions_met_at_ + event.delay) return;
      if (event.action) {
        event.action();
      } else {
        ::kill(pid, event.signal);
      }
      signal_times_.push_back(steady::now());
      ++next_signal_;
      conditions_met_at_.reset();
      output_conditions_met_ = false;
      unobservable_since_.reset();
      text_searched_up_to_ = 0;
    }
  }

  void wait_for_activity() {
    pollfd watched[3];
    nfds_t count = 0;
    if (out_.is_pipe_open() && out_.bytes.size() < stdout_read_limit()) {
      watched[count++] = {out_.parent_fd, POLLIN, 0};
    }
    if (err_.is_pipe_open()) watched[count++] = {err_.parent_fd, POLLIN, 0};
    if (stdin_parent_fd_ >= 0 && stdin_written_ < stdin_bytes_.size() &&
        steady::now() >= stdin_due_) {
      watched[count++] = {stdin_parent_fd_, POLLOUT, 0};
    }
    ::poll(watched, count, kPollMilliseconds);
  }

  const child_settings& options_;
  std::chrono::milliseconds timeout_{};
  child_limits limits_;
  std::string_view stdin_bytes_;
  int reset_ends_[2] = {-1, -1};
  bool child_reset_ = false;
  std::optional<steady::time_point> unobservable_since_;
  bool output_conditions_met_ = false;
  temp_dir capture_dir_;
  int stdin_child_fd_ = -1;
  int stdin_parent_fd_ = -1;
  std::size_t stdin_written_ = 0;
  steady::time_point stdin_due_{};
  output_channel out_;
  output_channel err_;
  std::size_t next_signal_ = 0;
  std::optional<steady::time_point> conditions_met_at_;
  std::size_t text_searched_up_to_ = 0;
  std::vector<steady::time_point> signal_times_;
  std::optional<steady::time_point> first_stderr_time_;
  std::size_t pace_limit_ = 0;
  steady::time_point next_pace_time_{};
  // The last look that found the child stuck without the awaited text.
  std::optional<unsigned long long> stuck_look_;
};

}  // namespace

signal_event signal_event::after_bytes(int signal, std::size_t bytes) {
  signal_event event;
  event.signal = signal;
  event.after_stdout_bytes = bytes;
  return event;
}

signal_event signal_event::when_output_shows(int signal, std::string_view text) {
  signal_event event;
  event.signal = signal;
  event.after_stdout_text = text;
  return event;
}

signal_event signal_event::after(int signal, std::chrono::milliseconds delay) {
  signal_event event;
  event.signal = signal;
  event.delay = delay;
  return event;
}

signal_event signal_event::when_stdout_stalls(int signal, std::size_t bytes_read,
                                              std::chrono::milliseconds delay) {
  signal_event event = after_bytes(signal, bytes_read);
  event.after_stdout_stalled = true;
  event.delay = delay;
  return event;
}

signal_event signal_event::when_stderr_shows(int signal, std::string_view text) {
  signal_event event;
  event.signal = signal;
  event.after_stderr_text = text;
  return event;
}

signal_event signal_event::once_held(int signal, std::size_t bytes_read) {
  signal_event event = after_bytes(signal, bytes_read);
  event.after_stdout_stalled = true;
  event.after_child_waits = true;
  return event;
}

signal_event signal_event::once_waiting(int signal) {
  signal_event event;
  event.signal = signal;
  event.after_handler_installed = true;
  event.after_child_waits = true;
  return event;
}

std::chrono::milliseconds scaled_timeout(std::chrono::milliseconds limit) {
  static const long long factor = [] {
    const char* text = std::getenv("TALLYWEAVE_TIMEOUT_SCALE");
    const long long value = text ? std::atoll(text) : 1;
    return value > 0 ? value : 1;
  }();
  return limit * factor;
}

signal_event signal_event::act_when_stderr_shows(std::string_view text,
                                                 std::function<void()> action) {
  signal_event event = when_stderr_shows(0, text);
  event.action = std::move(action);
  return event;
}

namespace {

std::optional<std::chrono::milliseconds> since_signal(const child_result& result, std::size_t index,
                                                      std::optional<steady::time_point> when) {
  if (index >= result.signal_times.size() || !when) return std::nullopt;
  const steady::duration delay = std::max(*when - result.signal_times[index], steady::duration{0});
  return std::chrono::ceil<std::chrono::milliseconds>(delay);
}

}  // namespace

std::optional<std::chrono::milliseconds> child_result::stderr_delay_after_signal(
    std::size_t index) const {
  return since_signal(*this, index, first_stderr_time);
}

std::optional<std::chrono::milliseconds> child_result::end_delay_after_signal(
    std::size_t index) const {
  return since_signal(*this, index, end_time);
}

process_end exited(int status) { return {process_end::kind::exited, status}; }
process_end killed(int signal) { return {process_end::kind::killed, signal}; }

std::string process_end::describe() const {
  switch (how) {
    case kind::exited:
      return "exited with status " + std::to_string(number);
    case kind::killed: {
      const char* name = ::strsignal(number);
      return "killed by signal " + std::to_string(number) + " (" + (name ? name : "?") + ")";
    }
    case kind::timed_out:
      return "timed out and killed";
    case kind::overran:
      return "killed for writing too much";
    case kind::stuck:
      return "stuck and killed by the harness";
  }
  return "ended somehow";
}

std::string child_result::describe() const {
  std::string timing;
  if (const auto to_end = end_delay_after_signal()) {
    timing = " (ended " + std::to_string(to_end->count()) + " ms after the first";
    if (const auto to_stderr = stderr_delay_after_signal()) {
      timing += ", standard error " + std::to_string(to_stderr->count()) + " ms after it";
    }
    timing += ")";
  }
  return end.describe() + "; signals sent: " + std::to_string(signals_sent) + timing +
         "\nstdout (" + std::to_string(out.size()) + " bytes): \"" + printable_bytes(out) +
         "\"\nstderr (" + std::to_string(err.size()) + " bytes): \"" + printable_bytes(err) + "\"";
}

void PrintTo(const process_end& end, std::ostream* out) { *out << end.describe(); }
void PrintTo(const child_result& result, std::ostream* out) { *out << result.describe(); }

class started_child::state {
 public:
  state(const std::function<void()>& body, const child_settings& options)
      : options_(options), run_({}, options_), pid_(run_.start(body)) {}
  pid_t pid() const { return pid_; }
  std::chrono::milliseconds timeout() const { return run_.timeout(); }

 private:
  const child_settings options_;  // the run holds on to them
  child_run run_;
  pid_t pid_;
};

started_child::started_child(const std::function<void()>& body, const child_settings& options)
    : state_(std::make_unique<state>(body, options)) {}

started_child::started_child(started_child&&) noexcept = default;

started_child::~started_child() {
  if (state_ && state_->pid() > 0 && !status_) {
    ::kill(state_->pid(), SIGKILL);
    ::waitpid(state_->pid(), nullptr, 0);
  }
}

pid_t started_child::pid() const { return state_->pid(); }

void started_child::send(int signal) const { ::kill(pid(), signal); }

void started_child::wait_until_blocked() {
  while (process_waits(pid()) == false && !ended()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool started_child::signal_when(const std::function<bool()>& ready, int signal) {
  int status = 0;
  if (signal_at_a_system_call(pid(), ready, signal, &status)) return true;
  status_ = status;
  return false;
}

bool started_child::signal_twice_when(const std::function<bool()>& ready, int first, int second) {
  int status = 0;
  if (second_signal_at_delivery(pid(), ready, first, second, &status)) return true;
  status_ = status;
  return false;
}

bool started_child::ended() {
  if (status_) return true;
  int status;
  if (pid() > 0 && ::waitpid(pid(), &status, WNOHANG) == pid()) status_ = status;
  return status_.has_value();
}

process_end started_child::wait() {
  if (pid() < 0) return {};
  const auto limit = steady::now() + state_->timeout();
  bool killed_for_hanging = false;
  while (!ended()) {
    if (!killed_for_hanging && steady::now() > limit) {
      ADD_FAILURE() << "the child did not end";
      ::kill(pid(), SIGKILL);
      killed_for_hanging = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return decode_wait_status(*status_);
}

child_result run_in_child(const std::function<void()>& body, std::string_view stdin_bytes,
                          const child_settings& options) {
  return child_run(stdin_bytes, options).run(body);
}

}  // namespace test_support
