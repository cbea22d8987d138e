// Faults of the report file's system calls at a byte the test chooses: the
// calls go through a table that each case, in a child of its own, fills
// with a fake that fails, returns short or answers "not now" there. What the
// file holds afterwards and how the run ended are checked exactly. Nothing
// here needs privileges.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/child.h"
#include "support/platform.h"
#include "support/temp_dir.h"
#include "textio/ending/system_calls.h"
#include "textio/flow/testing.h"
#include "textio/textio.h"

namespace {

using test_support::child_options;
using test_support::child_result;
using test_support::disposition;
using test_support::exited;
using test_support::killed;
using test_support::process_end;
using test_support::read_file;
using test_support::run_in_child;
using test_support::signal_event;
using test_support::temp_dir;
using test_support::write_file;

constexpr std::int32_t kReportUnit = 7;
constexpr int kLines = 300;
// Small buffers, so that the lines reach the file in many writes while they
// are written, not all at the close.
constexpr std::size_t kBufferBytes = 64;

// What a fake call does once the report file's bytes reach the chosen one.
enum class fault_kind {
  error,          // writes up to the byte, then fails with the error
  error_pending,  // the same, with the error's signal pending as it comes back
                  // (SIGPIPE behind EPIPE, SIGHUP behind EIO)
  interrupted,    // fails once with EINTR, then goes on
  not_now,        // answers EAGAIN once, then goes on
  short_write,    // takes only the bytes up to the chosen one, then goes on
};

// The fault the fakes act on; set in the child before the run starts.
struct planned_fault {
  fault_kind kind = fault_kind::error;
  int error = 0;
  std::size_t at_byte = 0;
  bool done = false;
  std::size_t written = 0;  // bytes the report file has taken
};
planned_fault plan;

// Standard error and the console stay real: only the report file, the one
// descriptor above the standard ones, meets the fault.
bool is_report_file(int fd) { return fd > STDERR_FILENO; }

ssize_t faulty_write(int fd, const void* data, std::size_t size) {
  if (!is_report_file(fd) || plan.done || plan.written + size <= plan.at_byte) {
    const ssize_t put = textio::kSystemCalls.write(fd, data, size);
    if (put > 0 && is_report_file(fd)) plan.written += static_cast<std::size_t>(put);
    return put;
  }
  const std::size_t before_fault = plan.at_byte - plan.written;
  if (before_fault > 0) {
    const ssize_t put = textio::kSystemCalls.write(fd, data, before_fault);
    if (put > 0) plan.written += static_cast<std::size_t>(put);
    return put;
  }
  switch (plan.kind) {
    case fault_kind::error_pending:
      std::raise(plan.error == EPIPE ? SIGPIPE : SIGHUP);
      [[fallthrough]];
    case fault_kind::error:
      errno = plan.error;
      return -1;
    case fault_kind::interrupted:
      plan.done = true;
      errno = EINTR;
      return -1;
    case fault_kind::not_now:
      plan.done = true;
      errno = EAGAIN;
      return -1;
    case fault_kind::short_write:
      plan.done = true;
      return faulty_write(fd, data, size);
  }
  return -1;
}

int failing_ftruncate(int, off_t) {
  errno = plan.error;
  return -1;
}

int failing_open(const char*, int, mode_t) {
  errno = plan.error;
  return -1;
}

// Standard error opened on `path` for appending, as a shell's `2>>` does.
bool error_appended_to(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) return false;
  ::close(fd);
  return true;
}

void block_signal(int signal) {
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, signal);
  sigprocmask(SIG_BLOCK, &blocked, nullptr);
}

std::string numbered_line(int i) { return " line " + std::to_string(i) + "\n"; }

std::string all_lines() {
  std::string text;
  for (int i = 0; i < kLines; ++i) text += numbered_line(i);
  return text;
}

// The lines of `full` that lie wholly before byte `end`.
std::string whole_lines_before(const std::string& full, std::size_t end) {
  const std::size_t last_line_end = full.rfind('\n', end == 0 ? 0 : end - 1);
  if (end == 0 || last_line_end == std::string::npos) return "";
  return full.substr(0, last_line_end + 1);
}

// The run in the child: the report file opened on `path`, the lines written
// and the unit closed, then the stop.
void write_report(const std::string& path, int lines = kLines) {
  textio::run_start();
  textio::testing::set_output_buffer_bytes(kBufferBytes);
  textio::unit_open(kReportUnit, path);
  for (int i = 0; i < lines; ++i) {
    textio::free_line_begin(kReportUnit);
    textio::free_put_text("line");
    textio::free_put_integer(i);
    textio::free_line_end();
  }
  textio::unit_close(kReportUnit);
  textio::run_stop("");
}

struct write_fault_case {
  std::string_view name;
  fault_kind kind;
  int error;
  std::size_t at_byte;
  process_end end;
  std::string_view first_error_line;  // empty: nothing on standard error
  bool whole_file;                    // the file holds every line
};

void PrintTo(const write_fault_case& c, std::ostream* out) { *out << c.name; }

const write_fault_case kWriteFaults[] = {
    {"full_disk", fault_kind::error, ENOSPC, 1000, killed(SIGABRT),
     "write: No space left on device", false},
    {"size_limit", fault_kind::error, EFBIG, 1000, killed(SIGABRT), "write: File too large", false},
    {"device_error", fault_kind::error, EIO, 1000, killed(SIGABRT), "write: Input/output error",
     false},
    {"full_at_the_first_byte", fault_kind::error, ENOSPC, 0, killed(SIGABRT),
     "write: No space left on device", false},
    {"full_inside_the_first_line", fault_kind::error, ENOSPC, 3, killed(SIGABRT),
     "write: No space left on device", false},
    {"device_error_with_a_hang_up_behind_it", fault_kind::error_pending, EIO, 1000, killed(SIGHUP),
     "", false},
    {"broken_pipe_with_its_signal_behind_it", fault_kind::error_pending, EPIPE, 1000,
     killed(SIGPIPE), "", false},
    {"interrupted", fault_kind::interrupted, 0, 1000, exited(0), "", true},
    {"not_now", fault_kind::not_now, 0, 1000, exited(0), "", true},
    {"short", fault_kind::short_write, 0, 1001, exited(0), "", true},
};

class OutputWriteFaults : public testing::TestWithParam<write_fault_case> {};

TEST_P(OutputWriteFaults, FileHoldsTheWholeLinesBeforeTheFault) {
  const write_fault_case& c = GetParam();
  temp_dir dir;
  const std::string path = (dir / "kofa.txt").string();
  const child_result result = run_in_child([&] {
    // The report's own device error must not wait for a hang-up that no
    // terminal will send.
    if (c.kind == fault_kind::error && c.error == EIO) std::signal(SIGHUP, SIG_IGN);
    // A broken pipe's signal stays pending only where whoever started the
    // run left it blocked (SIGHUP is blocked while the output flushes).
    if (c.kind == fault_kind::error_pending && c.error == EPIPE) block_signal(SIGPIPE);
    plan = {c.kind, c.error, c.at_byte, false, 0};
    textio::active_system_calls.write = faulty_write;
    write_report(path);
  });
  EXPECT_EQ(result.end, c.end) << result.describe();
  const std::string full = all_lines();
  const std::string file = read_file(path);
  if (c.whole_file) {
    EXPECT_EQ(file, full);
  } else {
    EXPECT_EQ(file, whole_lines_before(full, c.at_byte));
  }
  if (c.first_error_line.empty()) {
    EXPECT_EQ(result.err, "");
  } else {
    EXPECT_EQ(result.err.substr(0, result.err.find('\n')), c.first_error_line) << result.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, OutputWriteFaults, testing::ValuesIn(kWriteFaults),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A run whose report file cannot be opened, or cannot be emptied when its
// turn comes, ends with the failure report naming the cause, and leaves
// the file as it found it.
struct open_fault_case {
  std::string_view name;
  int error;
  bool fails_open;    // open fails; otherwise the emptying does
  const char* older;  // kofa.txt before the run; null: none
  // Standard error appended to the file itself (`2>> kofa.txt`): the
  // failure is said there, behind what the file held.
  bool error_appended_to_file;
};

void PrintTo(const open_fault_case& c, std::ostream* out) { *out << c.name; }

const open_fault_case kOpenFaults[] = {
    {"cannot_be_opened", EMFILE, true, nullptr, false},
    {"cannot_be_emptied", EPERM, false, "older report\n", false},
    {"cannot_be_emptied_with_error_appended_to_it", EPERM, false, "older report\n", true},
};

class OpenFaults : public testing::TestWithParam<open_fault_case> {};

TEST_P(OpenFaults, FileIsLeftAsItWasFound) {
  const open_fault_case& c = GetParam();
  temp_dir dir;
  const std::string path = (dir / "kofa.txt").string();
  if (c.older != nullptr) write_file(path, c.older);
  const child_result result = run_in_child([&] {
    if (c.error_appended_to_file && !error_appended_to(path)) ::_exit(125);
    plan.error = c.error;
    if (c.fails_open) {
      textio::active_system_calls.open = failing_open;
    } else {
      textio::active_system_calls.ftruncate = failing_ftruncate;
    }
    write_report(path);
  });
  EXPECT_EQ(result.end, killed(SIGABRT)) << result.describe();
  const std::string older = c.older != nullptr ? c.older : "";
  const std::string errors =
      c.error_appended_to_file ? read_file(path).substr(older.size()) : result.err;
  EXPECT_EQ(errors.substr(0, errors.find('\n')), "open: " + std::string(std::strerror(c.error)));
  if (c.older != nullptr) {
    EXPECT_EQ(read_file(path), older + (c.error_appended_to_file ? errors : ""));
  } else {
    EXPECT_EQ(::access(path.c_str(), F_OK), -1);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, OpenFaults, testing::ValuesIn(kOpenFaults),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace

namespace {

// ---- The wait for the signal behind a write error ----

// Made by the child as its failure report begins (its first write to
// standard error), so that the parent can tell a wait before the report
// from anything after it.
std::string report_begun_marker;

ssize_t faulty_write_marking_the_report(int fd, const void* data, std::size_t size) {
  if (fd == STDERR_FILENO && !report_begun_marker.empty()) {
    const int marker = ::open(report_begun_marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (marker >= 0) ::close(marker);
    report_begun_marker.clear();
  }
  return faulty_write(fd, data, size);
}

struct signal_behind_case {
  std::string_view name;
  int error;
  int signal;  // the signal that would stand behind the error; 0: none
  disposition action;
  bool may_wait;  // the run may wait for the signal before its report
  std::string_view first_error_line;
};

void PrintTo(const signal_behind_case& c, std::ostream* out) { *out << c.name; }

// The error comes back from the fake alone: no terminal hangs up and no
// reader leaves, so no signal ever comes.
const signal_behind_case kSignalsBehind[] = {
    {"hang_up_that_never_comes", EIO, SIGHUP, disposition::default_action, true,
     "write: Input/output error"},
    {"broken_pipe_that_never_comes", EPIPE, SIGPIPE, disposition::default_action, true,
     "write: Broken pipe"},
    {"hang_up_ignored", EIO, SIGHUP, disposition::ignored, false, "write: Input/output error"},
    {"broken_pipe_ignored", EPIPE, SIGPIPE, disposition::ignored, false, "write: Broken pipe"},
    {"no_signal_behind_a_full_disk", ENOSPC, 0, disposition::default_action, false,
     "write: No space left on device"},
};

class SignalBehindWriteError : public testing::TestWithParam<signal_behind_case> {};

// The wait for a signal that does not come ends, and the write error's
// own report follows (a wait without end would meet the harness's time
// limit); where the signal is ignored, or none stands behind the error,
// the run is never seen blocked before its report.
TEST_P(SignalBehindWriteError, FailureReportFollowsWhenTheSignalDoesNotCome) {
  const signal_behind_case& c = GetParam();
  temp_dir dir;
  const std::string path = (dir / "kofa.txt").string();
  const std::string marker = (dir / "report_begun").string();
  bool blocked_before_report = false;
  signal_event blocked;
  blocked.after_child_waits = true;
  blocked.action = [&] { blocked_before_report = !std::filesystem::exists(marker); };
  child_options options;
  options.with_timeout(std::chrono::seconds(20)).sending(blocked);
  if (c.signal != 0) options.with_signal(c.signal, c.action);
  const child_result result = run_in_child(
      [&] {
        plan = {fault_kind::error, c.error, 1000, false, 0};
        report_begun_marker = marker;
        textio::active_system_calls.write = faulty_write_marking_the_report;
        write_report(path);
      },
      {}, options);
  EXPECT_EQ(result.end, killed(SIGABRT)) << result.describe();
  EXPECT_EQ(result.err.substr(0, result.err.find('\n')), c.first_error_line) << result.err;
  EXPECT_EQ(read_file(path), whole_lines_before(all_lines(), 1000));
  // Where the child's state cannot be read, the harness acts after a
  // settling time instead, which proves nothing either way.
  if (!c.may_wait && test_support::kProcessStatusFiles) {
    EXPECT_FALSE(blocked_before_report) << "the run waited before its report";
  }
}

INSTANTIATE_TEST_SUITE_P(Errors, SignalBehindWriteError, testing::ValuesIn(kSignalsBehind),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The signal behind the error comes a moment after it, as a shell passes a
// terminal's hang-up on to its jobs: sent once the run is seen waiting for
// it, it takes its own silent ending, not the write error's report.
TEST(SignalComingBehindWriteError, TakesItsEndingDuringTheWait) {
  if (!test_support::kProcessStatusFiles) {
    GTEST_SKIP() << "no /proc here: the run waiting for the signal cannot be seen";
  }
  for (const signal_behind_case& c : kSignalsBehind) {
    if (!c.may_wait) continue;
    SCOPED_TRACE(c.name);
    temp_dir dir;
    const std::string path = (dir / "kofa.txt").string();
    const child_result result = run_in_child(
        [&] {
          plan = {fault_kind::error, c.error, 1000, false, 0};
          textio::active_system_calls.write = faulty_write;
          write_report(path);
        },
        {},
        child_options()
            .with_timeout(std::chrono::seconds(20))
            .with_signal(c.signal, c.action)
            .sending(signal_event::once_waiting(c.signal)));
    EXPECT_EQ(result.end, killed(c.signal)) << result.describe();
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(path), whole_lines_before(all_lines(), 1000));
  }
}

// The wait itself, seen through the table: a bounded sleep with the signal
// behind the error let in, nothing else. A wait without a limit would hold
// a run whose signal never comes for ever.
std::string wait_log_path;

int noting_sleep_with_mask(const timespec* limit, const sigset_t* mask) {
  std::string seen = "no limit";
  if (limit != nullptr) {
    seen = std::to_string(limit->tv_sec * 1000 + limit->tv_nsec / 1'000'000) + " ms";
  }
  seen += sigismember(mask, SIGHUP) == 0 ? ", hang-up let in" : ", hang-up held";
  const int fd = ::open(wait_log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    (void)!::write(fd, seen.data(), seen.size());
    ::close(fd);
  }
  // Had the signal come, its handler would have ended the run here.
  return 0;
}

TEST(SignalBehindWriteErrorWait, IsBoundedWithTheSignalLetIn) {
  temp_dir dir;
  const std::string path = (dir / "kofa.txt").string();
  wait_log_path = (dir / "wait").string();
  const child_result result = run_in_child(
      [&] {
        plan = {fault_kind::error, EIO, 1000, false, 0};
        textio::active_system_calls.write = faulty_write;
        textio::active_system_calls.sleep_with_mask = noting_sleep_with_mask;
        write_report(path);
      },
      {}, child_options().with_timeout(std::chrono::seconds(20)));
  EXPECT_EQ(result.end, killed(SIGABRT)) << result.describe();
  EXPECT_EQ(read_file(wait_log_path), "1000 ms, hang-up let in");
}

// ---- A socket as the console or standard error ----

// What the fakes saw on the socket, in order: "poll" before a wait for
// room, "write <bytes> <whole lines or part>" for each write.
int socket_fd = -1;
std::string socket_log_path;

void note_socket_event(const std::string& event) {
  const int fd = ::open(socket_log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string line = event + "\n";
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

int noting_poll(pollfd* wanted, nfds_t count, int timeout_ms) {
  if (count == 1 && wanted->fd == socket_fd) note_socket_event("poll");
  return textio::kSystemCalls.poll(wanted, count, timeout_ms);
}

int noting_poll_with_mask(pollfd* wanted, nfds_t count, const sigset_t* mask) {
  if (count == 1 && wanted->fd == socket_fd) note_socket_event("poll");
  return textio::kSystemCalls.poll_with_mask(wanted, count, mask);
}

ssize_t noting_socket_write(int fd, const void* data, std::size_t size) {
  if (fd == socket_fd) {
    const bool whole = size > 0 && static_cast<const char*>(data)[size - 1] == '\n';
    note_socket_event("write " + std::to_string(size) + (whole ? " whole" : " part"));
  }
  return textio::kSystemCalls.write(fd, data, size);
}

// One socket of a connected pair on `fd`; the other end is kept open
// (never read: the lines fit in its buffer).
bool put_socket_on(int fd) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0 || ::dup2(ends[0], fd) < 0) return false;
  ::close(ends[0]);
  return true;
}

struct socket_case {
  std::string_view name;
  int fd;
};

void PrintTo(const socket_case& c, std::ostream* out) { *out << c.name; }

const socket_case kSockets[] = {{"console", STDOUT_FILENO}, {"standard_error", STDERR_FILENO}};

class SocketOutput : public testing::TestWithParam<socket_case> {};

constexpr int kSocketLines = 200;
constexpr std::size_t kSocketLineBytes = 60;

// A socket may stall like a pipe: each write follows a poll that found
// room, and carries no more than a pipe's atomic write, ending on a line
// end; every byte goes out.
TEST_P(SocketOutput, IsWaitedOnAndWrittenInChunksItCanTake) {
  const socket_case& c = GetParam();
  temp_dir dir;
  const std::string log = (dir / "log").string();
  const std::string line(kSocketLineBytes - 1, 's');
  const child_result result = run_in_child([&] {
    if (!put_socket_on(c.fd)) ::_exit(125);
    socket_fd = c.fd;
    socket_log_path = log;
    textio::active_system_calls.poll = noting_poll;
    textio::active_system_calls.poll_with_mask = noting_poll_with_mask;
    textio::active_system_calls.write = noting_socket_write;
    textio::run_start();
    if (c.fd == STDOUT_FILENO) {
      for (int i = 0; i < kSocketLines; ++i) textio::free_text_line(6, line.substr(1));
      textio::unit_flush(6);
      textio::run_stop("");
    }
    // Standard error's text goes out in the writer's pieces; its
    // lines are long.
    std::string message;
    for (int i = 0; i < kSocketLines; ++i) message += line + (i + 1 < kSocketLines ? "\n" : "");
    textio::run_refuse(message);
  });
  EXPECT_EQ(result.end, exited(c.fd == STDOUT_FILENO ? 0 : 1)) << result.describe();
  std::istringstream events(read_file(log));
  std::string event;
  bool polled = false;
  std::size_t total = 0;
  int writes = 0;
  while (std::getline(events, event)) {
    if (event == "poll") {
      polled = true;
      continue;
    }
    std::istringstream fields(event);
    std::string word, end;
    std::size_t bytes = 0;
    fields >> word >> bytes >> end;
    SCOPED_TRACE("write " + std::to_string(++writes) + ": " + event);
    EXPECT_TRUE(polled) << "written without a poll first";
    EXPECT_LE(bytes, std::size_t{PIPE_BUF});
    if (c.fd == STDOUT_FILENO) {
      EXPECT_EQ(end, "whole");
    }
    polled = false;
    total += bytes;
  }
  EXPECT_EQ(total, kSocketLines * kSocketLineBytes);
  EXPECT_GT(writes, 1);
}

INSTANTIATE_TEST_SUITE_P(Sockets, SocketOutput, testing::ValuesIn(kSockets),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace

namespace {

// ---- Standard error behind a closed report file ----

// A console whose reader has gone.
ssize_t console_write_broken(int fd, const void* data, std::size_t size) {
  if (fd == STDOUT_FILENO) {
    errno = EPIPE;
    return -1;
  }
  return textio::kSystemCalls.write(fd, data, size);
}

// Standard error is the report file (`2> kofa.txt`); the report is closed,
// and then the console fails. The failure report goes behind the report's
// lines, each of its pieces behind the one before.
TEST(StandardErrorBehindClosedReport, FailureReportFollowsTheLinesWhole) {
  temp_dir dir;
  const std::string path = (dir / "kofa.txt").string();
  const child_result result = run_in_child(
      [&] {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) ::_exit(125);
        ::close(fd);
        textio::active_system_calls.write = console_write_broken;
        textio::run_start();
        textio::unit_open(kReportUnit, path);
        textio::free_text_line(kReportUnit, "the report");
        textio::unit_close(kReportUnit);
        textio::free_text_line(6, "the console");
        textio::run_stop("");
      },
      {}, child_options().with_signal(SIGPIPE, disposition::ignored));
  EXPECT_EQ(result.end, killed(SIGABRT)) << result.describe();
  EXPECT_EQ(read_file(path),
            " the report\n"
            "flush: Broken pipe\n"
            "apparent state: unit 6 (unnamed)\n"
            "last format: list io\n"
            "lately writing direct formatted external IO\n");
}

}  // namespace

namespace {

// ---- A report file changed by another process during a write ----

// What another process does to the report file once this run's bytes reach
// `at_byte`, between the look that the file still reaches the run's offset
// and the write that follows it: it empties the file, and may write its own
// bytes at its start. The run's write then lands behind a hole.
struct change_during_write {
  std::string path;
  std::size_t at_byte = 0;
  std::string_view written_anew;
  bool done = false;
  std::size_t written = 0;
};
change_during_write change;

ssize_t write_changed_elsewhere_midway(int fd, const void* data, std::size_t size) {
  if (is_report_file(fd) && !change.done && change.written >= change.at_byte) {
    change.done = true;
    write_file(change.path, change.written_anew);
  }
  const ssize_t put = textio::kSystemCalls.write(fd, data, size);
  if (put > 0 && is_report_file(fd)) change.written += static_cast<std::size_t>(put);
  return put;
}

// Whether the program as built could see a hole in the file before its
// end: one compiled for POSIX alone asks for no holes.
bool shows_a_hole_before_its_end(const std::string& path) {
#if defined(SEEK_HOLE) && !defined(TALLYWEAVE_STRICT_POSIX)
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool shown = ::lseek(fd, 0, SEEK_HOLE) < ::lseek(fd, 0, SEEK_END);
  ::close(fd);
  return shown;
#else
  static_cast<void>(path);
  return false;
#endif
}

// The file then has this run's size, so only its holes tell: a hole at its
// start, or one behind the other process's bytes, before the end. The run
// ends by the change, not as if its report were whole. (On a file system
// that does not tell holes apart, nothing can tell, and the run ends well.)
TEST(ReportChangedDuringAWrite, HoleBeforeTheEndEndsTheRun) {
  constexpr std::size_t kBlocksIn = std::size_t{4} << 12;  // a hole of whole blocks
  constexpr int kManyLines = 4000;
  const std::string_view written_anew[] = {"", "another process's line\n"};
  for (const std::string_view anew : written_anew) {
    SCOPED_TRACE(anew.empty() ? "emptied" : "emptied and written anew");
    temp_dir dir;
    const std::string path = (dir / "kofa.txt").string();
    const child_result result = run_in_child([&] {
      change = {path, kBlocksIn, anew, false, 0};
      textio::active_system_calls.write = write_changed_elsewhere_midway;
      write_report(path, kManyLines);
    });
    if (result.exited_with(0)) {
      EXPECT_FALSE(shows_a_hole_before_its_end(path)) << "a hole the run could see went unseen";
      continue;
    }
    EXPECT_EQ(result.end, killed(SIGABRT)) << result.describe();
    EXPECT_EQ(result.err.substr(0, result.err.find('\n')),
              "cut short by another process: " + std::string(std::strerror(ESTALE)));
  }
}

}  // namespace
