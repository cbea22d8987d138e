// The report file's claim and the calls that decide a run's outcome, met
// in process through the system-call table: a lock another run holds, a
// file system without locks, a rename while the run waits for its turn, a
// close that fails, an input that cannot be read. Each case runs in a
// child of its own; nothing here needs privileges or a second run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "support/child.h"
#include "support/temp_dir.h"
#include "textio/ending/system_calls.h"
#include "textio/textio.h"

namespace {

using test_support::child_result;
using test_support::exited;
using test_support::killed;
using test_support::read_file;
using test_support::run_in_child;
using test_support::temp_dir;
using test_support::write_file;

constexpr std::int32_t kInputUnit = 5;
constexpr std::int32_t kReportUnit = 7;
constexpr std::string_view kLine = " the report\n";
constexpr std::string_view kOlderReport = "an older report, longer than this one\n";

// What the fakes act on; set in the child before the run starts.
struct claim_plan {
  int lock_error = 0;      // what a lock that is not taken at once answers
  std::string path;        // the report file
  std::string saved_path;  // where a rename during the wait moves it
  int close_error = 0;
  int read_error = 0;
  int waits = 0;         // blocking lock calls made
  int name_changes = 0;  // renames, one in each wait, before the file stays
  int renamed_fd = -1;   // the descriptor whose file a rename took away
  std::string log_path;  // where the fakes note what they saw, in order
  // What fstat answers for standard output: the report file's inode, on
  // its device moved by this much.
  std::uint64_t report_inode = 0;
  std::uint64_t report_device = 0;
  std::uint64_t device_shift = 0;
};
claim_plan plan;

bool is_report_file(int fd) { return fd > STDERR_FILENO; }

// A lock that another run holds: not taken at once; the wait then ends
// (the other run has closed the file).
int busy_flock(int fd, int operation) {
  if ((operation & LOCK_NB) != 0) {
    errno = EWOULDBLOCK;
    return -1;
  }
  ++plan.waits;
  return textio::kSystemCalls.flock(fd, operation);
}

// A file system without locks.
int lockless_flock(int, int) {
  errno = plan.lock_error;
  return -1;
}

// The user renames the file while the run waits for its turn (the first
// time only).
int renaming_flock(int fd, int operation) {
  if ((operation & LOCK_NB) != 0 && plan.waits == 0) {
    errno = EWOULDBLOCK;
    return -1;
  }
  if (plan.waits++ == 0) std::rename(plan.path.c_str(), plan.saved_path.c_str());
  return textio::kSystemCalls.flock(fd, operation);
}

// A line in the child's log, written past the table, so that the parent
// sees what the fakes saw even though the run ends by exit or abort.
void note(std::string_view event) {
  const int fd = ::open(plan.log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string line = std::string(event) + "\n";
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

// renaming_flock, remembering which descriptor lost the name.
int renaming_flock_noting_descriptor(int fd, int operation) {
  if ((operation & LOCK_NB) == 0 && plan.renamed_fd < 0) plan.renamed_fd = fd;
  return renaming_flock(fd, operation);
}

// The open that follows the rename: by then the descriptor that lost the
// name must be closed, and with it the renamed file's lock let go.
int open_noting_the_old_descriptor(const char* path, int flags, mode_t mode) {
  if (plan.renamed_fd >= 0 && plan.path == path) {
    const bool closed = ::fcntl(plan.renamed_fd, F_GETFD) < 0 && errno == EBADF;
    const int saved = ::open(plan.saved_path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool unlocked = saved >= 0 && ::flock(saved, LOCK_EX | LOCK_NB) == 0;
    if (saved >= 0) ::close(saved);
    note(std::string("opened afresh; old descriptor ") + (closed ? "closed" : "open") +
         ", renamed file " + (unlocked ? "unlocked" : "locked"));
    plan.renamed_fd = -1;
  }
  return textio::kSystemCalls.open(path, flags, mode);
}

// The report file's emptying, its flush to the device and its first write,
// in the order they come.
int noting_ftruncate(int fd, off_t length) {
  if (is_report_file(fd)) note("ftruncate to " + std::to_string(length));
  return textio::kSystemCalls.ftruncate(fd, length);
}

int noting_fsync(int fd) {
  if (is_report_file(fd)) note("fsync");
  return textio::kSystemCalls.fsync(fd);
}

ssize_t noting_write(int fd, const void* data, std::size_t size) {
  static bool written = false;
  if (is_report_file(fd) && !written) {
    note("first write");
    written = true;
  }
  return textio::kSystemCalls.write(fd, data, size);
}

// Standard output seen as the report file's inode, on the report's device
// or another one.
int fstat_standard_output_as_report(int fd, struct stat* status) {
  const int result = textio::kSystemCalls.fstat(fd, status);
  if (result == 0 && fd == STDOUT_FILENO) {
    status->st_ino = static_cast<ino_t>(plan.report_inode);
    status->st_dev = static_cast<dev_t>(plan.report_device + plan.device_shift);
  }
  return result;
}

int failing_close(int fd) {
  if (!is_report_file(fd)) return textio::kSystemCalls.close(fd);
  textio::kSystemCalls.close(fd);
  errno = plan.close_error;
  return -1;
}

ssize_t failing_read(int fd, void* data, std::size_t size) {
  if (fd != STDIN_FILENO) return textio::kSystemCalls.read(fd, data, size);
  errno = plan.read_error;
  return -1;
}

// The user renames the file while the run waits for its turn, and the file
// then put under the name is taken too: the run waits twice.
int renaming_flock_then_busy(int fd, int operation) {
  if ((operation & LOCK_NB) != 0) {
    errno = EWOULDBLOCK;
    return -1;
  }
  if (plan.waits++ == 0) {
    std::rename(plan.path.c_str(), plan.saved_path.c_str());
    write_file(plan.path, kOlderReport);
  }
  return textio::kSystemCalls.flock(fd, operation);
}

// The run in the child: the report file opened, one line written, the
// unit closed, the stop.
void write_one_line(const std::string& path) {
  textio::run_start();
  textio::unit_open(kReportUnit, path);
  textio::free_line_begin(kReportUnit);
  textio::free_put_text("the report");
  textio::free_line_end();
  textio::unit_close(kReportUnit);
  textio::run_stop("");
}

// The same line on the console and into the report file, each flushed
// before the next, so that the order of the two copies is known.
void write_console_and_report(const std::string& path) {
  constexpr std::int32_t kConsoleUnit = 6;
  textio::run_start();
  textio::unit_open(kReportUnit, path);
  for (const std::int32_t unit : {kConsoleUnit, kReportUnit}) {
    textio::free_line_begin(unit);
    textio::free_put_text("the report");
    textio::free_line_end();
    textio::unit_flush(unit);
  }
  textio::unit_close(kReportUnit);
  textio::run_stop("");
}

std::string waiting_notice(const std::string& path) {
  return "Another run is using " + path + "; waiting for it to finish...\n";
}

struct report_paths {
  temp_dir dir;
  std::string path = (dir / "kofa.txt").string();
  std::string saved = (dir / "saved.txt").string();
};

TEST(ReportFileClaim, BusyLockIsWaitedForWithOneNotice) {
  report_paths files;
  write_file(files.path, kOlderReport);
  const child_result result = run_in_child([&] {
    textio::active_system_calls.flock = busy_flock;
    write_one_line(files.path);
  });
  EXPECT_EQ(result.end, exited(0)) << result.describe();
  EXPECT_EQ(result.err, waiting_notice(files.path));
  EXPECT_EQ(read_file(files.path), kLine);
}

TEST(ReportFileClaim, FileSystemWithoutLocksIsWrittenWithoutTakingTurns) {
  for (const int error : {ENOLCK, EOPNOTSUPP, EINVAL}) {
    SCOPED_TRACE(std::strerror(error));
    report_paths files;
    write_file(files.path, kOlderReport);
    const child_result result = run_in_child([&] {
      plan.lock_error = error;
      textio::active_system_calls.flock = lockless_flock;
      write_one_line(files.path);
    });
    EXPECT_EQ(result.end, exited(0)) << result.describe();
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(files.path), kLine);
  }
}

// A file renamed during the wait is left as it is, the older report in it
// byte for byte, and the name opened afresh; one notice is given however
// many times the run waits for its turn, across the name change too.
TEST(ReportFileClaim, FileRenamedDuringTheWaitIsLeftWithOneNotice) {
  struct rename_case {
    const char* name;
    decltype(textio::system_calls::flock) flock;  // renames the file to files.saved
  };
  const rename_case cases[] = {
      {"renamed during the one wait", renaming_flock},
      {"renamed during the first wait, then busy again", renaming_flock_then_busy},
  };
  for (const rename_case& c : cases) {
    SCOPED_TRACE(c.name);
    report_paths files;
    write_file(files.path, kOlderReport);
    const child_result result = run_in_child([&] {
      plan.path = files.path;
      plan.saved_path = files.saved;
      textio::active_system_calls.flock = c.flock;
      write_one_line(files.path);
    });
    EXPECT_EQ(result.end, exited(0)) << result.describe();
    EXPECT_EQ(result.err, waiting_notice(files.path));
    EXPECT_EQ(read_file(files.saved), kOlderReport);
    EXPECT_EQ(read_file(files.path), kLine);
  }
}

// The descriptor that lost the name is closed (and the renamed file's
// lock so let go) before the name is opened again, not at the end of the
// run: the other run waiting for the renamed file must not wait for this
// one.
TEST(ReportFileClaim, FileThatLostTheNameIsClosedBeforeTheNameIsOpenedAgain) {
  report_paths files;
  write_file(files.path, kOlderReport);
  const std::string log = (files.dir / "log").string();
  const child_result result = run_in_child([&] {
    plan.path = files.path;
    plan.saved_path = files.saved;
    plan.log_path = log;
    textio::active_system_calls.flock = renaming_flock_noting_descriptor;
    textio::active_system_calls.open = open_noting_the_old_descriptor;
    write_one_line(files.path);
  });
  EXPECT_EQ(result.end, exited(0)) << result.describe();
  EXPECT_EQ(read_file(log), "opened afresh; old descriptor closed, renamed file unlocked\n");
  EXPECT_EQ(read_file(files.saved), kOlderReport);
  EXPECT_EQ(read_file(files.path), kLine);
}

// An older report is emptied and the emptying made durable before this
// run's first byte goes out: after a power loss the file holds this run's
// lines or nothing, never the older report with this run's over its start.
TEST(ReportFileClaim, EmptyingIsMadeDurableBeforeTheFirstWrite) {
  report_paths files;
  write_file(files.path, kOlderReport);
  const std::string log = (files.dir / "log").string();
  const child_result result = run_in_child([&] {
    plan.log_path = log;
    textio::active_system_calls.ftruncate = noting_ftruncate;
    textio::active_system_calls.fsync = noting_fsync;
    textio::active_system_calls.write = noting_write;
    write_one_line(files.path);
  });
  EXPECT_EQ(result.end, exited(0)) << result.describe();
  EXPECT_EQ(read_file(log), "ftruncate to 0\nfsync\nfirst write\n");
  EXPECT_EQ(read_file(files.path), kLine);
}

// Standard output is the report file only when device and inode both
// match: a file on another device that happens to have the same inode
// number is another file, and gets its own copy of the lines.
TEST(ReportFileClaim, ConsoleIsCarriedByTheReportOnlyWhenDeviceAndInodeMatch) {
  struct identity_case {
    const char* name;
    std::uint64_t device_shift;
    std::string_view console;  // what standard output receives
  };
  const identity_case cases[] = {
      {"same device and inode: carried by the report unit", 0, ""},
      {"same inode on another device: written itself", 1, kLine},
  };
  for (const identity_case& c : cases) {
    SCOPED_TRACE(c.name);
    report_paths files;
    write_file(files.path, kOlderReport);
    struct stat report {};
    ASSERT_EQ(::stat(files.path.c_str(), &report), 0);
    const child_result result = run_in_child([&] {
      plan.report_inode = static_cast<std::uint64_t>(report.st_ino);
      plan.report_device = static_cast<std::uint64_t>(report.st_dev);
      plan.device_shift = c.device_shift;
      textio::active_system_calls.fstat = fstat_standard_output_as_report;
      write_console_and_report(files.path);
    });
    EXPECT_EQ(result.end, exited(0)) << result.describe();
    EXPECT_EQ(result.out, c.console);
    EXPECT_EQ(read_file(files.path), kLine);
  }
}

// A FIFO named kofa.txt that is standard output too (`> kofa.txt`): its
// reader gets both copies, the console's and the report's, since only a
// regular file can be written once for both.
TEST(ReportFileClaim, FifoThatIsAlsoStandardOutputGetsBothCopies) {
  report_paths files;
  ASSERT_EQ(::mkfifo(files.path.c_str(), 0600), 0) << std::strerror(errno);
  // The test reads the FIFO, so that opening it for writing does not wait;
  // the few lines fit in its buffer until the run has ended.
  const int reader = ::open(files.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0) << std::strerror(errno);
  const child_result result = run_in_child([&] {
    const int console = ::open(files.path.c_str(), O_WRONLY | O_CLOEXEC);
    if (console < 0 || ::dup2(console, STDOUT_FILENO) < 0) ::_exit(125);
    ::close(console);
    write_console_and_report(files.path);
  });
  std::string received;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(reader, buffer, sizeof buffer)) > 0) {
    received.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(reader);
  EXPECT_EQ(result.end, exited(0)) << result.describe();
  EXPECT_EQ(received, std::string(kLine) + std::string(kLine));
}

TEST(ReportFileClaim, FailingCloseEndsTheRunWithItsCause) {
  report_paths files;
  const child_result result = run_in_child([&] {
    std::signal(SIGHUP, SIG_IGN);  // no terminal's hang-up behind this EIO
    plan.close_error = EIO;
    textio::active_system_calls.close = failing_close;
    write_one_line(files.path);
  });
  EXPECT_EQ(result.end, killed(SIGABRT)) << result.describe();
  EXPECT_EQ(result.err.substr(0, result.err.find('\n')),
            "close: " + std::string(std::strerror(EIO)));
  EXPECT_EQ(read_file(files.path), kLine);
}

TEST(ReportFileClaim, ReadErrorIsReportedByItsCause) {
  const child_result result = run_in_child(
      [&] {
        // A device error on a terminal has no hang-up behind it here.
        std::signal(SIGHUP, SIG_IGN);
        plan.read_error = EIO;
        textio::active_system_calls.read = failing_read;
        textio::run_start();
        std::int32_t count = 0;
        textio::free_read_integer(kInputUnit, count);
        textio::run_stop("");
      },
      "4\n");
  EXPECT_EQ(result.end, killed(SIGABRT)) << result.describe();
  EXPECT_EQ(result.err.substr(0, result.err.find('\n')),
            "list in: " + std::string(std::strerror(EIO)));
}

// ---- A created report file's permissions ----

// A report file made by the run is readable by others as any file the user
// makes is: the mode asked for is 0666, and only the umask takes from it.
TEST(ReportFileClaim, CreatedFileHasTheModeTheUmaskLeaves) {
  struct umask_case {
    mode_t umask;
    mode_t mode;
  };
  for (const umask_case c : {umask_case{022, 0644}, umask_case{002, 0664}, umask_case{077, 0600}}) {
    SCOPED_TRACE("umask " + std::to_string(c.umask));
    report_paths files;
    const child_result result = run_in_child([&] {
      ::umask(c.umask);
      write_one_line(files.path);
    });
    EXPECT_EQ(result.end, exited(0)) << result.describe();
    struct stat status {};
    ASSERT_EQ(::stat(files.path.c_str(), &status), 0) << std::strerror(errno);
    EXPECT_EQ(status.st_mode & 0777, c.mode);
    EXPECT_EQ(read_file(files.path), kLine);
  }
}

// ---- A name that keeps changing while the run waits ----

// The user renames the file at each of the first `plan.name_changes` waits,
// the first to the saved path, each later one beside it, numbered.
std::string renamed_path(int change) {
  return change == 1 ? plan.saved_path : plan.saved_path + "." + std::to_string(change);
}

int flock_renaming_at_each_wait(int fd, int operation) {
  if (plan.waits >= plan.name_changes) return textio::kSystemCalls.flock(fd, operation);
  if ((operation & LOCK_NB) != 0) {
    errno = EWOULDBLOCK;
    return -1;
  }
  std::rename(plan.path.c_str(), renamed_path(++plan.waits).c_str());
  return textio::kSystemCalls.flock(fd, operation);
}

// The name is opened afresh seven times after the first; the eighth change
// ends the run, whatever the ninth open would find.
TEST(ReportFileClaim, NameChangingEightTimesEndsTheRun) {
  constexpr int kMostChangesSurvived = 7;
  for (const int changes : {kMostChangesSurvived, kMostChangesSurvived + 1}) {
    SCOPED_TRACE(std::to_string(changes) + " changes");
    const bool survives = changes <= kMostChangesSurvived;
    report_paths files;
    write_file(files.path, kOlderReport);
    const child_result result = run_in_child([&] {
      plan.path = files.path;
      plan.saved_path = files.saved;
      plan.name_changes = changes;
      textio::active_system_calls.flock = flock_renaming_at_each_wait;
      write_one_line(files.path);
    });
    const std::string notice = waiting_notice(files.path);
    if (survives) {
      EXPECT_EQ(result.end, exited(0)) << result.describe();
      EXPECT_EQ(result.err, notice);
      EXPECT_EQ(read_file(files.path), kLine);
    } else {
      EXPECT_EQ(result.end, killed(SIGABRT)) << result.describe();
      EXPECT_EQ(result.err.substr(0, result.err.find('\n', notice.size())),
                notice + "open: " + std::strerror(EAGAIN));
    }
    EXPECT_EQ(read_file(files.saved), kOlderReport);
  }
}

// ---- A standard input that answers "not now" ----

int input_refusals_left = 0;

// "Not now" on standard input `input_refusals_left` times, then the input.
ssize_t read_refusing_at_first(int fd, void* data, std::size_t size) {
  if (fd != STDIN_FILENO || input_refusals_left == 0) {
    return textio::kSystemCalls.read(fd, data, size);
  }
  --input_refusals_left;
  note("not now");
  errno = EAGAIN;
  return -1;
}

int poll_noting_input_waits(pollfd* wanted, nfds_t count, int timeout_ms) {
  if (count == 1 && wanted->fd == STDIN_FILENO) note("wait");
  return textio::kSystemCalls.poll(wanted, count, timeout_ms);
}

int poll_with_mask_noting_input_waits(pollfd* wanted, nfds_t count, const sigset_t* mask) {
  if (count == 1 && wanted->fd == STDIN_FILENO) note("wait");
  return textio::kSystemCalls.poll_with_mask(wanted, count, mask);
}

// A non-blocking standard input's "not now" is waited on before the input
// is read again: asked again at once, the run would spin on the processor
// until the count is typed.
TEST(ReportFileClaim, InputAnsweringNotNowIsWaitedOnBeforeItIsReadAgain) {
  temp_dir dir;
  const std::string log = (dir / "log").string();
  const child_result result = run_in_child(
      [&] {
        plan.log_path = log;
        input_refusals_left = 2;
        textio::active_system_calls.read = read_refusing_at_first;
        textio::active_system_calls.poll = poll_noting_input_waits;
        textio::active_system_calls.poll_with_mask = poll_with_mask_noting_input_waits;
        textio::run_start();
        std::int32_t count = 0;
        textio::free_read_integer(kInputUnit, count);
        ::_exit(count);
      },
      "4\n");
  EXPECT_EQ(result.end, exited(4)) << result.describe();
  EXPECT_EQ(read_file(log), "not now\nwait\nnot now\nwait\n");
}

}  // namespace
