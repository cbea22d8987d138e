// The report file's claim and the calls that decide a run's outcome, met
// in process through the system-call table: a lock another run holds, a
// file system without locks, a rename while the run waits for its turn, a
// close that fails, an input that cannot be read. Each case runs in a
// child of its own; nothing here needs privileges or a second run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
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
  int lock_error = 0;       // what a lock that is not taken at once answers
  std::string path;         // the report file
  std::string saved_path;   // where a rename during the wait moves it
  int close_error = 0;
  int read_error = 0;
  int waits = 0;            // blocking lock calls made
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

// The renamed file keeps the older report byte for byte, closed and
// unlocked before the name is opened afresh.
TEST(ReportFileClaim, FileRenamedDuringTheWaitIsLeftAndTheNameOpenedAfresh) {
  report_paths files;
  write_file(files.path, kOlderReport);
  const child_result result = run_in_child([&] {
    plan.path = files.path;
    plan.saved_path = files.saved;
    textio::active_system_calls.flock = renaming_flock;
    write_one_line(files.path);
  });
  EXPECT_EQ(result.end, exited(0)) << result.describe();
  EXPECT_EQ(result.err, waiting_notice(files.path));
  EXPECT_EQ(read_file(files.saved), kOlderReport);
  EXPECT_EQ(read_file(files.path), kLine);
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

}  // namespace
