// One report per file: a run holds an exclusive advisory lock (flock) on
// kofa.txt from just after opening it, so that two runs in one directory
// never leave a report mixed from both. A run that finds the lock taken
// says so once on standard error and waits its turn; SIGINT and SIGTERM
// still end the wait.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "e2e/fault_checks.h"
#include "e2e/reference_schedule.h"
#include "support/program_run.h"

namespace test_support {
namespace {

using namespace std::chrono_literals;
using fault_checks::expect_one_whole_report_from_two_runs;
using fault_checks::fault_run;
using fault_checks::kInterrupt;
using fault_checks::kTermination;
using fault_checks::old_report_lines;
using fault_checks::signal_ending;
using fault_checks::wait_notice_problem;
using reference_schedule::first_difference;
using reference_schedule::program_output;

constexpr std::int32_t kSmallCount = 30;
constexpr std::chrono::milliseconds kEndWithin = 1000ms;
// A run that hung on the lock would be ended by the harness here.
constexpr std::chrono::milliseconds kLockTimeout = 10s;

// The test's own exclusive flock on kofa.txt, standing for another run:
// taken by a setup just before the program starts, let go when the program
// says that it waits, or when the holder is destroyed.
class report_file_lock {
 public:
  report_file_lock() = default;
  ~report_file_lock() { release(); }
  report_file_lock(const report_file_lock&) = delete;
  report_file_lock& operator=(const report_file_lock&) = delete;

  // A setup that locks the existing kofa.txt.
  directory_setup take() {
    return [this](const std::filesystem::path& directory) {
      fd_ = ::open((directory / kReportFileName).c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(fd_, 0) << "cannot open kofa.txt to lock it";
      ASSERT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0) << "cannot lock kofa.txt";
    };
  }

  // An event that lets go of the lock once the run says that it waits: the
  // run surely waited, however slowly it started.
  signal_event release_once_waited_for() {
    return signal_event::act_when_stderr_shows("\n", [this] { release(); });
  }

 private:
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
};

program_run small_run(const std::string& old_report) {
  return fault_run()
      .with_stdin(std::to_string(kSmallCount) + "\n")
      .with_setup(report_file_holding(old_report))
      .with_stderr(output_sink::pipe)
      .with_timeout(kLockTimeout);
}

TEST(ReportFileLock, RunWaitsForALockHeldElsewhereAndSaysSoOnce) {
  const std::string full = program_output(kSmallCount);
  const std::string old = old_report_lines(full.size() + 1000);
  report_file_lock lock;
  const program_result result =
      run_program(small_run(old).with_setup(lock.take()).sending(lock.release_once_waited_for()));
  EXPECT_TRUE(result.exited_with(0)) << result.describe();
  EXPECT_EQ(wait_notice_problem(result.err), "") << result.describe();
  EXPECT_EQ(result.out, full);
  EXPECT_TRUE(result.report_file.is_regular_with(full))
      << first_difference(result.report_file.bytes, full);
}

// The signal comes once the notice shows: the run has written nothing yet,
// so kofa.txt is closed as it was found: the lock is taken before a byte
// changes.
TEST(ReportFileLock, SignalEndsTheWait) {
  const std::string old = old_report_lines(10'000);
  for (const signal_ending& kind : {kInterrupt, kTermination}) {
    SCOPED_TRACE(kind.name);
    report_file_lock lock;
    const program_result result =
        run_program(small_run(old)
                        .with_setup(lock.take())
                        .sending(signal_event::when_stderr_shows(kind.signal, "\n")));
    ASSERT_EQ(result.signals_sent, 1U) << "no waiting notice; " << result.describe();
    EXPECT_EQ(result.end, kind.end) << result.describe();
    const std::size_t notice_end = result.err.find('\n') + 1;
    EXPECT_EQ(wait_notice_problem(result.err.substr(0, notice_end)), "");
    EXPECT_EQ(result.err.substr(notice_end), kind.message) << result.describe();
    const auto to_end = result.end_delay_after_signal();
    ASSERT_TRUE(to_end.has_value());
    EXPECT_LE(*to_end, kEndWithin) << result.describe();
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.report_file.is_regular_with(old)) << result.describe();
  }
}

// Two runs of different counts started together over an older, longer
// kofa.txt. Without the lock about every other pair left a report mixed
// from both. The one that got the lock second wrote last: kofa.txt is its
// complete report. They may not overlap at all, so the notice is not
// required; but only one of them can have waited.
TEST(ReportFileLock, TwoRunsStartedTogetherNeverMixTheReportFile) {
  constexpr int kPairs = 10;
  constexpr std::array<std::int32_t, 2> kCounts = {300, 299};
  const std::string full[2] = {program_output(kCounts[0]), program_output(kCounts[1])};
  const std::string old = old_report_lines(full[0].size() + 100'000);
  int waited = 0;
  for (int pair = 1; pair <= kPairs; ++pair) {
    SCOPED_TRACE("pair " + std::to_string(pair));
    waited +=
        expect_one_whole_report_from_two_runs(kCounts, {&full[0], &full[1]}, old, kLockTimeout);
  }
  std::cout << kPairs << " pairs; a run waited for the other in " << waited << "\n";
}

// ---- A report file its user may write but not read ----

// The user the waiting run becomes: it may write kofa.txt, not read it.
constexpr unsigned kUnprivilegedUser = 65534;

// After report_file_holding: kofa.txt belongs to `user`, who may write it
// but not read it, in a directory that user may enter.
directory_setup write_only_report_file_for(unsigned user) {
  return [user](const std::filesystem::path& directory) {
    std::filesystem::permissions(directory, std::filesystem::perms(0755));
    const std::filesystem::path file = directory / kReportFileName;
    ASSERT_EQ(::chown(file.c_str(), static_cast<uid_t>(user), static_cast<gid_t>(user)), 0);
    std::filesystem::permissions(file, std::filesystem::perms::owner_write);
  };
}

// Opening such a file for update or for reading fails; the run that opens
// it for writing only must not empty it before its turn: the run holding
// the lock (the test, here) would find its report zeroed.
TEST(ReportFileLock, WriteOnlyFileKeepsEveryByteUntilTheWaitingRunsTurn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the program as another user";
  const std::string full = program_output(kSmallCount);
  const std::string old = old_report_lines(full.size() + 1000);
  const program_for_everyone program(fault_run().binary);
  const auto waiting_run = [&] {
    program_run run = small_run(old).with_setup(write_only_report_file_for(kUnprivilegedUser));
    run.binary = program.path();
    return run.as_user(kUnprivilegedUser);
  };
  {
    SCOPED_TRACE("interrupted while it waits");
    report_file_lock lock;
    const program_result result =
        run_program(waiting_run()
                        .with_setup(lock.take())
                        .sending(signal_event::when_stderr_shows(SIGINT, "\n")));
    ASSERT_EQ(result.signals_sent, 1U) << "no waiting notice; " << result.describe();
    EXPECT_EQ(result.end, kInterrupt.end) << result.describe();
    EXPECT_TRUE(result.report_file.is_regular_with(old)) << result.describe();
  }
  {
    SCOPED_TRACE("its turn comes");
    report_file_lock lock;
    const program_result result =
        run_program(waiting_run().with_setup(lock.take()).sending(lock.release_once_waited_for()));
    EXPECT_TRUE(result.exited_with(0)) << result.describe();
    EXPECT_EQ(wait_notice_problem(result.err), "") << result.describe();
    EXPECT_EQ(result.out, full);
    EXPECT_TRUE(result.report_file.is_regular_with(full))
        << first_difference(result.report_file.bytes, full);
  }
}

}  // namespace
}  // namespace test_support
