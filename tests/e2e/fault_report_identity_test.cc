// kofa.txt is the file the user sees under that name: standard output
// redirected into it, a name that changes while a run waits for its turn,
// a console that goes away and a standard error that takes nothing must
// never leave it holding anything but this run's whole lines.
//
// These runs need more than the harness's capturing sinks (standard output
// on the report file itself, a terminal, a full pipe): each one gets
// descriptors of the test's own and is acted on while it runs
// (e2e/own_descriptors.h).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e/fault_checks.h"
#include "e2e/own_descriptors.h"
#include "e2e/reference_schedule.h"
#include "support/child_limits.h"
#include "support/platform.h"
#include "support/program_run.h"
#include "support/pseudo_terminal.h"
#include "support/temp_dir.h"

namespace test_support {
namespace {

using namespace std::chrono_literals;
using fault_checks::old_report_lines;
using namespace own_descriptors;

// ---- Standard output redirected into kofa.txt ----

struct redirect_case {
  std::string_view name;
  int flags;                 // how the shell opens the file for standard output
  std::string_view through;  // the name standard output opens: kofa.txt or a link to it
};

void PrintTo(const redirect_case& c, std::ostream* out) { *out << c.name; }

const redirect_case kRedirects[] = {
    {"truncating", O_WRONLY | O_CREAT | O_TRUNC, "kofa.txt"},
    {"appending", O_WRONLY | O_CREAT | O_APPEND, "kofa.txt"},
    {"through_a_hard_link", O_WRONLY | O_CREAT | O_TRUNC, "link.txt"},
};

// kofa.txt, older and longer than the run's output, and standard output
// opened on it as `how` says.
descriptor console_into_report_file(const temp_dir& dir, const redirect_case& how,
                                    std::size_t older_size) {
  write_file(kofa(dir), old_report_lines(older_size));
  if (how.through != kReportFileName) {
    EXPECT_EQ(::link(kofa(dir).c_str(), (dir / how.through).c_str()), 0);
  }
  return descriptor(::open((dir / how.through).c_str(), how.flags | O_CLOEXEC, 0644));
}

class ConsoleIsTheReportFile : public testing::TestWithParam<redirect_case> {};

TEST_P(ConsoleIsTheReportFile, FinishedRunLeavesOneCopy) {
  const std::string full = program_output(kSmallCount);
  temp_dir dir;
  descriptor in = input_holding(dir, count_line(kSmallCount));
  descriptor out = console_into_report_file(dir, GetParam(), full.size() + 100'000);
  descriptor err = capture_file(dir, "stderr");
  started_child run = start_program(on_descriptors(in.get(), out.get(), err.get()), dir.path());
  EXPECT_EQ(run.wait(), exited(0));
  EXPECT_EQ(read_file(dir / "stderr"), "");
  const std::string report = read_file(kofa(dir));
  EXPECT_TRUE(report == full) << first_difference(report, full);
}

struct moment {
  std::string_view name;
  std::size_t report_bytes;  // the signal is sent once kofa.txt holds this many
};

// Just the banner (the console's reports may be under way), or well into
// the file's own reports.
const moment kMoments[] = {{"after_the_banner", 1}, {"during_the_reports", kWellUnderWay}};

const fault_checks::signal_ending kEndingSignals[] = {
    fault_checks::kInterrupt, fault_checks::kTermination, fault_checks::kHangUp};

// Nothing holds a run back whose console is a regular file: the signal is
// sent at one of its system calls, once kofa.txt shows the moment.
TEST_P(ConsoleIsTheReportFile, SignalLeavesAWholeLineStartOfOneCopy) {
  TALLYWEAVE_SKIP_WITHOUT(system_call_stops());
  const std::string full = program_output(kLargeCount);
  for (const fault_checks::signal_ending& kind : kEndingSignals) {
    for (const moment& when : kMoments) {
      SCOPED_TRACE(std::string(kind.name) + " " + std::string(when.name));
      temp_dir dir;
      descriptor in = input_holding(dir, count_line(kLargeCount));
      descriptor out = console_into_report_file(dir, GetParam(), 1000);
      descriptor err = capture_file(dir, "stderr");
      started_child run = start_program(on_descriptors(in.get(), out.get(), err.get())
                                            .running_before_exec(stop_at_system_calls_or_exit),
                                        dir.path());
      const std::string report_path = kofa(dir);
      // The older file is emptied when the run's turn comes; from then on
      // its size is this run's.
      const bool signalled = run.signal_when(
          [&] {
            return starts_with_a_blank(report_path) && size_of(report_path) >= when.report_bytes;
          },
          kind.signal);
      const process_end end = run.wait();
      ASSERT_TRUE(signalled) << "the run ended before the moment: " << end.describe();
      EXPECT_EQ(end, kind.end);
      EXPECT_EQ(read_file(dir / "stderr"), kind.message);
      EXPECT_EQ(report_problem(dir, full), "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Redirects, ConsoleIsTheReportFile, testing::ValuesIn(kRedirects),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- A name that changes while the run waits for its turn ----

struct name_change {
  std::string_view name;
  // Done in the directory while the run waits; the file at "saved.txt"
  // afterwards, if any, must be exactly what it was.
  std::function<void(const temp_dir&)> act;
  bool keeps_saved_file;
};

void PrintTo(const name_change& c, std::ostream* out) { *out << c.name; }

const name_change kNameChanges[] = {
    {"renamed", [](const temp_dir& dir) { std::filesystem::rename(kofa(dir), dir / "saved.txt"); },
     true},
    {"removed", [](const temp_dir& dir) { std::filesystem::remove(kofa(dir)); }, false},
    {"replaced",
     [](const temp_dir& dir) {
       std::filesystem::rename(kofa(dir), dir / "saved.txt");
       write_file(kofa(dir), old_report_lines(50'000));
     },
     true},
};

class NameChangesWhileWaiting : public testing::TestWithParam<name_change> {};

// Another run (this test, holding the lock) has written its report; the
// user acts on the name while the program waits for its turn.
TEST_P(NameChangesWhileWaiting, OnlyTheFileBearingTheNameIsWritten) {
  const std::string full = program_output(kSmallCount);
  const std::string first_report = program_output(4);
  temp_dir dir;
  descriptor lock = report_file_held_by_another_run(dir, first_report);

  descriptor in = input_holding(dir, count_line(kSmallCount));
  descriptor out = capture_file(dir, "stdout");
  pipe_pair err;
  started_child run =
      start_program(on_descriptors(in.get(), out.get(), err.write_end.get()), dir.path());
  err.write_end.reset();
  std::string notice;
  char c = 0;
  while (c != '\n' && ::read(err.read_end.get(), &c, 1) == 1) notice += c;
  EXPECT_EQ(fault_checks::wait_notice_problem(notice), "");
  GetParam().act(dir);
  lock.reset();

  EXPECT_EQ(run.wait(), exited(0));
  const std::string report = read_file(kofa(dir));
  EXPECT_TRUE(report == full) << first_difference(report, full);
  EXPECT_EQ(read_file(dir / "stdout"), full);
  if (GetParam().keeps_saved_file) {
    EXPECT_EQ(read_file(dir / "saved.txt"), first_report);
  }
}

INSTANTIATE_TEST_SUITE_P(Changes, NameChangesWhileWaiting, testing::ValuesIn(kNameChanges),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- A terminal that hangs up while the console is written ----

// The run leads its own session on a new pseudo-terminal (its console);
// the terminal's other side closes while the reports go out. The hang-up
// ends the run, not the write error the console then gives.
TEST(ConsoleGoneAway, TerminalThatHangsUpEndsTheRunByItsSignal) {
  const std::string full = program_output(kLargeCount);
  pseudo_terminal master;
  ASSERT_TRUE(master.ok()) << master.problem();
  // Only this side may hold it: the hang-up comes when its last holder goes
  // (it closes on exec).
  const std::string terminal = master.name();

  temp_dir dir;
  descriptor in = input_holding(dir, count_line(kLargeCount));
  descriptor err = capture_file(dir, "stderr");
  descriptor null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  // Standard output is set to the terminal in the child, once it leads a
  // session, so that the terminal becomes its controlling one.
  const auto onto_the_terminal = [&] {
    ::setsid();
    const int console = ::open(terminal.c_str(), O_RDWR);
#ifdef TIOCSCTTY
    ::ioctl(console, TIOCSCTTY, 0);
#endif
    ::dup2(console, STDOUT_FILENO);
    ::close(console);
  };
  started_child run = start_program(
      on_descriptors(in.get(), null.get(), err.get()).running_at_exec(onto_the_terminal),
      dir.path());
  // Some of the console's reports are taken, then the terminal goes.
  std::size_t taken = 0;
  char buffer[1 << 16];
  while (taken < kWellUnderWay / 4) {
    const ssize_t got = ::read(master.other_side(), buffer, sizeof buffer);
    if (got <= 0) break;
    taken += static_cast<std::size_t>(got);
  }
  master.close_other_side();
  EXPECT_EQ(run.wait(), killed(SIGHUP));
  EXPECT_EQ(read_file(dir / "stderr"), "");
  EXPECT_EQ(report_problem(dir, full), "");
}

// ---- A standard error that takes nothing ----

// A pipe whose reader never reads, already full: a blocking write to it
// would wait for ever.
struct full_error_pipe : pipe_pair {
  full_error_pipe() {
    set_blocking(write_end.get(), false);
    const std::string filler(4096, 'x');
    while (::write(write_end.get(), filler.data(), filler.size()) > 0) {
    }
    const std::string one(1, 'x');
    while (::write(write_end.get(), one.data(), 1) > 0) {
    }
    set_blocking(write_end.get(), true);
  }
};

TEST(FullStandardError, SignalEndsTheRunWithoutWaitingForIt) {
  TALLYWEAVE_SKIP_WITHOUT(system_call_stops());
  const std::string full = program_output(kLargeCount);
  temp_dir dir;
  descriptor in = input_holding(dir, count_line(kLargeCount));
  descriptor out = capture_file(dir, "stdout");
  full_error_pipe err;
  started_child run = start_program(on_descriptors(in.get(), out.get(), err.write_end.get())
                                        .running_before_exec(stop_at_system_calls_or_exit),
                                    dir.path());
  const bool signalled =
      run.signal_when([&] { return size_of(kofa(dir)) >= kWellUnderWay; }, SIGTERM);
  const process_end end = run.wait();
  ASSERT_TRUE(signalled) << "the run ended before the moment: " << end.describe();
  EXPECT_EQ(end, exited(1));
  EXPECT_EQ(report_problem(dir, full), "");
}

TEST(FullStandardError, FailureReportDoesNotHoldTheEndingBack) {
  temp_dir dir;
  descriptor in = input_holding(dir, "abc\n");
  descriptor out = capture_file(dir, "stdout");
  full_error_pipe err;
  started_child run =
      start_program(on_descriptors(in.get(), out.get(), err.write_end.get()), dir.path());
  EXPECT_EQ(run.wait(), killed(SIGABRT));
  EXPECT_EQ(read_file(kofa(dir)), banner_and_prompt());
}

// ---- Memory that runs short before the first line ----

// Address-space limits from where the program cannot even be loaded up to
// where it runs: at every one the run either cannot start (the loader's
// status), reports the memory that ran short, or writes its schedule, and
// never dies inside the language runtime without a report.
TEST(ShortMemory, EveryLimitBeforeTheFirstLineGivesTheReport) {
  if constexpr (fault_checks::kAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer needs terabytes of address space";
  }
  constexpr rlim_t kStep = 32 * 1024;
  constexpr rlim_t kLowest = 2 * 1024 * 1024;
  constexpr rlim_t kHighest = 64 * 1024 * 1024;
  constexpr int kLoaderFailed = 127;
  const std::string out_of_memory = "malloc failure: out of free space\n";
  int reports = 0;
  bool ran = false;
  for (rlim_t limit = kLowest; limit <= kHighest && !ran; limit += kStep) {
    SCOPED_TRACE("address space " + std::to_string(limit / 1024) + " KiB");
    temp_dir dir;
    descriptor in = input_holding(dir, count_line(8));
    descriptor out = capture_file(dir, "stdout");
    descriptor err = capture_file(dir, "stderr");
    started_child run =
        start_program(on_descriptors(in.get(), out.get(), err.get()).running_before_exec([limit] {
          const rlimit address_space{limit, limit};
          ::setrlimit(RLIMIT_AS, &address_space);
        }),
                      dir.path());
    const process_end end = run.wait();
    const std::string errors = read_file(dir / "stderr");
    if (end == exited(kLoaderFailed)) continue;
    if (end == exited(0)) {
      ran = true;
      EXPECT_EQ(errors, "");
      continue;
    }
    ++reports;
    EXPECT_EQ(end, killed(SIGABRT));
    EXPECT_EQ(errors.substr(0, out_of_memory.size()), out_of_memory) << errors;
  }
  EXPECT_TRUE(ran) << "no limit let the run finish";
  EXPECT_GT(reports, 0) << "no limit was between loading and running";
}

}  // namespace
}  // namespace test_support
