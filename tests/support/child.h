// Running code in a child process and capturing how it ends: its standard
// output and error bytes, and whether it exited (with which status) or was
// killed by a signal. The same engine runs the program itself in end-to-end
// tests (support/program_run.h), where the child's work is an exec.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/child_limits.h"
#include "support/temp_dir.h"

namespace test_support {

// Where a standard output or error stream of the child goes.
enum class output_sink {
  file,        // a temporary file, captured when the child has ended
  pipe,        // a pipe read by the harness while the child runs
  dev_null,    // "/dev/null", nothing captured
  dev_full,    // "/dev/full": every write fails with ENOSPC
  closed,      // the descriptor is closed in the child
  descriptor,  // a descriptor the test supplies (a terminal, a file it
               // reads itself), nothing captured
};

// Where the child's standard input comes from.
enum class input_source {
  file,            // a temporary regular file holding the bytes (seekable)
  pipe,            // a pipe: the bytes, then end of input
  pipe_held_open,  // a pipe: the bytes, then kept open until the child ends
  dev_null,        // "/dev/null"
  closed,          // the descriptor is closed in the child
  directory,       // a directory, open for reading: every read fails (EISDIR)
  write_only,      // a regular file holding the bytes, open for writing only:
                   // open, but every read fails (EBADF)
  descriptor,      // a descriptor the test supplies; no bytes fed
};

enum class disposition { default_action, ignored };

// A signal's disposition when the child starts. Every signal not listed
// starts with its default action and unblocked.
struct signal_setting {
  int signal;
  disposition action;
};

// A signal sent to the running child once all its conditions hold: at least
// `after_stdout_bytes` bytes on standard output, `after_stdout_text` (if not
// empty) seen there, and then `delay` passed. Events are sent in order. The
// output conditions need standard output on a file or a pipe; on a pipe the
// harness reads no further than `after_stdout_bytes` until the signal is
// sent, so a small pipe capacity holds a writer back mid-output.
struct signal_event {
  int signal = 0;
  std::size_t after_stdout_bytes = 0;
  std::string after_stdout_text;
  std::chrono::milliseconds delay{0};
  // With it set, the harness also waits until the standard output pipe is
  // full (the writer is held back), reading no further than
  // `after_stdout_bytes` meanwhile.
  bool after_stdout_stalled = false;
  // Seen on standard error (file or pipe), when not empty.
  std::string after_stderr_text;
  // With it set, the harness calls it at that moment instead of sending a
  // signal (another process's move, such as letting go of a lock).
  std::function<void()> action;
  // With it set, the harness also waits until the child catches `signal`
  // (a handler of its own is installed, so the signal is answered whenever
  // it comes, never met by its default action).
  bool after_handler_installed = false;
  // With it set, the harness also waits until the child is blocked in the
  // system, waiting for something: input, room in an output, a FIFO's
  // reader, a lock.
  // Both are observed events, read from /proc where the system has it
  // (see process_catches and process_waits in support/platform.h); where it
  // cannot be read, the harness waits kUnobservableSettle instead, unless
  // the event also waits for a full standard output pipe: that holds the
  // child back by itself.
  bool after_child_waits = false;

  static signal_event after_bytes(int signal, std::size_t bytes);
  static signal_event when_output_shows(int signal, std::string_view text);
  static signal_event after(int signal, std::chrono::milliseconds delay);
  // Once the harness has read `bytes_read` of the standard output pipe,
  // stopped, and the pipe has filled up; then `delay`.
  static signal_event when_stdout_stalls(int signal, std::size_t bytes_read,
                                         std::chrono::milliseconds delay);
  static signal_event when_stderr_shows(int signal, std::string_view text);
  // Once the child catches `signal` and is blocked waiting, whatever for.
  static signal_event once_waiting(int signal);
  // Once the run is held on its standard output pipe: the harness has read
  // `bytes_read`, reads no further, the pipe is full and the child is seen
  // blocked (where that cannot be seen, the full pipe alone: a writer with
  // more to write than the pipe's room cannot go on). A signal meant for the
  // middle of the output then finds the run there however slow it is; one
  // sent on bytes read alone may come after a fast run's end. The run must
  // have more than a pipeful left to write from `bytes_read` on, or the
  // signal is never sent.
  static signal_event once_held(int signal, std::size_t bytes_read);
  // `action` once `text` shows on standard error.
  static signal_event act_when_stderr_shows(std::string_view text, std::function<void()> action);
};

// A resource limit (setrlimit) set in the child before its body runs, both
// soft and hard.
struct resource_limit {
  int resource;
  unsigned long long value;
};

// A reader that takes at most `bytes` from the standard output pipe once
// per `every`.
struct read_pace {
  std::size_t bytes = 0;
  std::chrono::milliseconds every{0};
};

// A child that runs longer than its timeout is killed and fails the test.
// Timeouts are limits on hangs, never what a test measures: every one is
// multiplied by the factor in the environment variable
// TALLYWEAVE_TIMEOUT_SCALE (a whole number, 1 when unset), which the build
// sets for the sanitizers and for emulation (tests/CMakeLists.txt).
inline constexpr std::chrono::milliseconds kDefaultChildTimeout{60'000};
// The timeout a child is given for `limit`: `limit` times the factor.
std::chrono::milliseconds scaled_timeout(std::chrono::milliseconds limit);
// Where the child's state cannot be read, how long the harness waits
// instead for the child to have installed its handlers or to be blocked.
inline constexpr std::chrono::milliseconds kUnobservableSettle{1'000};
// Enough for the largest output of every case but the capacity runs, which
// set their own; small enough that a runaway writer cannot fill a disk.
inline constexpr std::size_t kDefaultOutputLimit = kDefaultFileSizeLimit;
static_assert(kDefaultOutputLimit <= kLargestFileRead, "whatever a child writes can be read whole");

// How the child is started and watched. Plain data; the setters below fill
// it in a chain.
struct child_settings {
  input_source stdin_from = input_source::file;
  output_sink stdout_to = output_sink::file;
  output_sink stderr_to = output_sink::file;
  // With a value: standard output goes to a pipe whose reading end the
  // harness closes once it has read this many bytes (a broken pipe).
  std::optional<std::size_t> close_stdout_after;
  // With a value: the capacity asked for a standard output pipe, so that a
  // writer blocks early (the system rounds it up to at least one page).
  std::optional<int> stdout_pipe_capacity;
  // With a value: standard output goes to a pipe that the harness reads no
  // further than this many bytes while the child runs (0: not at all); a
  // writer that outruns it blocks. What the pipe holds is captured when the
  // child has ended.
  std::optional<std::size_t> stall_stdout_after;
  // With a value: standard output goes to a pipe read at this pace.
  std::optional<read_pace> stdout_pace;
  // Standard output goes to a pipe whose writing end is set to O_NONBLOCK
  // before the child starts (the child shares that file description).
  bool stdout_nonblocking = false;
  // Standard input from a pipe: its reading end set to O_NONBLOCK before the
  // child starts, and the bytes fed only once `stdin_delay` has passed.
  bool stdin_nonblocking = false;
  std::chrono::milliseconds stdin_delay{0};
  // Set after the limits every child gets (support/child_limits.h), so that
  // one given here for RLIMIT_FSIZE or RLIMIT_CPU wins.
  std::vector<resource_limit> limits;
  // With a value, the child gives up root for this user and group id (and
  // no supplementary groups) before its body runs; the harness must be root.
  std::optional<unsigned> user_id;
  std::vector<signal_setting> signal_dispositions;
  std::vector<signal_event> signals;
  // The descriptors of the `descriptor` sink and source: the test's own,
  // left open for it (the child gets copies).
  int stdin_descriptor = -1;
  int stdout_descriptor = -1;
  int stderr_descriptor = -1;
  // Run in the child before its standard streams are put in place, after
  // its limits and user are set (a new session, say); and last, just before
  // the body (an exec), its streams and signals in place (a limit on
  // descriptors, a stop at its system calls). Async-signal-safe calls
  // only, unless the test process has no other thread.
  std::function<void()> before_exec;
  std::function<void()> at_exec;
  // The child is killed and the current test fails when it runs longer; it
  // is also the child's limit on processor time.
  std::chrono::milliseconds timeout = kDefaultChildTimeout;
  // The same when it writes more than this to standard output or error; it
  // is also the child's file size limit on every file (beyond it writes
  // raise SIGXFSZ, or fail with EFBIG where that is ignored).
  std::size_t output_limit = kDefaultOutputLimit;
};

// Chainable setters for child_settings, shared by child_options and the
// program harness's program_run: `Self` is the class that gets them.
template <class Self>
struct child_settings_setters : child_settings {
  Self& with_stdin_from(input_source source) {
    stdin_from = source;
    return self();
  }
  Self& with_stdout(output_sink sink) {
    stdout_to = sink;
    return self();
  }
  Self& with_stderr(output_sink sink) {
    stderr_to = sink;
    return self();
  }
  Self& with_stdin_descriptor(int fd) {
    stdin_from = input_source::descriptor;
    stdin_descriptor = fd;
    return self();
  }
  Self& with_stdout_descriptor(int fd) {
    stdout_to = output_sink::descriptor;
    stdout_descriptor = fd;
    return self();
  }
  Self& with_stderr_descriptor(int fd) {
    stderr_to = output_sink::descriptor;
    stderr_descriptor = fd;
    return self();
  }
  Self& running_before_exec(std::function<void()> hook) {
    before_exec = std::move(hook);
    return self();
  }
  Self& running_at_exec(std::function<void()> hook) {
    at_exec = std::move(hook);
    return self();
  }
  Self& closing_stdout_after(std::size_t bytes) {
    close_stdout_after = bytes;
    return self();
  }
  Self& with_stdout_pipe_capacity(int bytes) {
    stdout_pipe_capacity = bytes;
    return self();
  }
  Self& stalling_stdout_after(std::size_t bytes) {
    stall_stdout_after = bytes;
    return self();
  }
  Self& reading_stdout_slowly(std::size_t bytes, std::chrono::milliseconds every) {
    stdout_pace = read_pace{bytes, every};
    return self();
  }
  Self& with_nonblocking_stdout() {
    stdout_nonblocking = true;
    return self();
  }
  Self& with_nonblocking_stdin() {
    stdin_nonblocking = true;
    return self();
  }
  Self& delaying_stdin(std::chrono::milliseconds delay) {
    stdin_delay = delay;
    return self();
  }
  Self& as_user(unsigned id) {
    user_id = id;
    return self();
  }
  Self& with_limit(int resource, unsigned long long value) {
    limits.push_back({resource, value});
    return self();
  }
  Self& with_signal(int signal, disposition action) {
    signal_dispositions.push_back({signal, action});
    return self();
  }
  Self& sending(signal_event event) {
    signals.push_back(std::move(event));
    return self();
  }
  Self& with_timeout(std::chrono::milliseconds limit) {
    timeout = limit;
    return self();
  }
  Self& with_output_limit(std::size_t bytes) {
    output_limit = bytes;
    return self();
  }

 private:
  Self& self() { return static_cast<Self&>(*this); }
};

struct child_options : child_settings_setters<child_options> {};

// How the child ended.
struct process_end {
  // timed_out, overran and stuck: the harness killed the child (and failed
  // the test). stuck: a signal event waited for a text that could no longer
  // come, the child being blocked reading an input that has nothing more
  // for it.
  enum class kind { exited, killed, timed_out, overran, stuck };
  kind how = kind::timed_out;
  int number = 0;  // the exit status, or the signal that killed it

  bool operator==(const process_end&) const = default;
  std::string describe() const;  // "exited with status 0", "killed by signal 6 (Aborted)"
};

process_end exited(int status);
process_end killed(int signal);

struct child_result {
  using time_point = std::chrono::steady_clock::time_point;

  std::string out;  // standard output bytes (empty unless captured)
  std::string err;  // standard error bytes (empty unless captured)
  process_end end;
  std::size_t signals_sent = 0;  // how many of the options' signals were sent
  // When the harness sent each of those signals, saw the first standard
  // error byte (on a file or a pipe), and saw the child end. The harness
  // looks about once a millisecond.
  std::vector<time_point> signal_times;
  std::optional<time_point> first_stderr_time;
  time_point end_time;
  // The file status flags (F_GETFL) of the standard output pipe's writing
  // end once the child has ended; -1 when standard output was no pipe.
  int stdout_pipe_flags_at_end = -1;

  // From the sending of signal `index` to the first standard error byte or
  // to the end; no value when that signal was not sent (or nothing came to
  // standard error). A byte seen before the signal counts as 0.
  std::optional<std::chrono::milliseconds> stderr_delay_after_signal(std::size_t index = 0) const;
  std::optional<std::chrono::milliseconds> end_delay_after_signal(std::size_t index = 0) const;

  bool exited_with(int status) const { return end == exited(status); }
  bool killed_by(int signal) const { return end == killed(signal); }
  bool timed_out() const { return end.how == process_end::kind::timed_out; }
  bool overran() const { return end.how == process_end::kind::overran; }
  bool stuck() const { return end.how == process_end::kind::stuck; }
  // The end and both captured streams, for failure messages.
  std::string describe() const;
};

// Lets gtest print results in its own messages.
void PrintTo(const process_end& end, std::ostream* out);
void PrintTo(const child_result& result, std::ostream* out);

// Forks; the child takes standard input from `stdin_bytes`, sends standard
// output and error where the options say, runs `body`, and if `body` returns
// flushes the C streams and exits with status 0 (_exit: no exit hooks run).
// The child starts with every signal at its default action, unblocked, except
// as the options say, and under the limits of support/child_limits.h (file
// size: the output limit; processor time: the timeout). The parent waits
// (killing the child and failing the test after the timeout) and returns
// what was captured. A signal event that waits for a text fails the test
// as soon as the text can no longer come: when the child ends without
// having written it, or when the child is blocked reading a standard input
// pipe that has nothing more for it (where /proc shows that; the child is
// then killed). gtest assertions made in the child are not seen by the parent.
child_result run_in_child(const std::function<void()>& body, std::string_view stdin_bytes = {},
                          const child_settings& options = {});

// A child started and left to the test, which acts on it while it runs
// and waits for its end: for runs whose every standard stream is a
// descriptor the test supplies (or "/dev/null", a file nobody reads), the
// harness feeding and capturing nothing. The child starts as run_in_child's
// does, under the same limits and hooks; the timeout is the limit on
// wait(). A child not waited for is killed with the holder.
class started_child {
 public:
  started_child(const std::function<void()>& body, const child_settings& options);
  ~started_child();
  started_child(started_child&&) noexcept;
  started_child& operator=(started_child&&) = delete;

  pid_t pid() const;
  void send(int signal) const;
  // Waits until the child is blocked in the system (a write to an output
  // no longer read, a lock), where /proc can tell; at once elsewhere. Only
  // for a child that cannot end from there by itself: this observes, it
  // does not hold.
  void wait_until_blocked();
  // For a child whose hook asked for stop_at_system_calls_or_exit (the
  // thread that started it must call these): sends `signal` once `ready`
  // holds at one of its system calls, the child certainly not over; or,
  // `first` then `second` as `first` is delivered (support/platform.h).
  // False if it ended first.
  bool signal_when(const std::function<bool()>& ready, int signal);
  bool signal_twice_when(const std::function<bool()>& ready, int first, int second);
  bool ended();
  // How the child ended; one that runs past its timeout is killed and the
  // test fails.
  process_end wait();

 private:
  class state;
  std::unique_ptr<state> state_;
  std::optional<int> status_;
};

}  // namespace test_support
