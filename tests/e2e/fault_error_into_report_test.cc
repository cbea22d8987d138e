// kofa.txt holds nothing but this run's lines, whoever else writes it:
// standard error opened on it (`2> kofa.txt`, `&> kofa.txt`, a link), a
// run that waits for it with standard error there, and another process
// that empties it while the run writes (a shell's `> kofa.txt` does so
// before its program even starts).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <string_view>

#include "e2e/fault_checks.h"
#include "e2e/own_descriptors.h"
#include "support/temp_dir.h"

namespace test_support {
namespace {

using namespace own_descriptors;

constexpr std::int32_t kAboveCapacity = 20000;

// How standard error reaches kofa.txt, as a shell would set it up.
struct error_redirect {
  const char* name;
  int flags;                 // how kofa.txt is opened for standard error
  std::string_view through;  // the name opened: kofa.txt or a hard link to it
  bool console_too;          // standard output the same description (`&>`, `2>&1`)
};

void PrintTo(const error_redirect& c, std::ostream* out) { *out << c.name; }

constexpr int kTruncating = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
constexpr int kAppending = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;

const error_redirect kRedirects[] = {
    {"error_truncating", kTruncating, "kofa.txt", false},
    {"error_appending", kAppending, "kofa.txt", false},
    {"error_through_a_hard_link", kTruncating, "link.txt", false},
    {"both_truncating", kTruncating, "kofa.txt", true},
    {"both_appending", kAppending, "kofa.txt", true},
};

// A run of `input` with standard error (and standard output, if the
// redirect says so) on kofa.txt, which holds an older, longer report.
class run_with_error_in_report {
 public:
  run_with_error_in_report(const error_redirect& how, std::string_view input,
                           const std::function<void()>& before_exec = {}) {
    write_file(kofa(dir_), fault_checks::old_report_lines(std::size_t{1} << 16));
    if (how.through != kReportFileName) {
      EXPECT_EQ(::link(kofa(dir_).c_str(), (dir_ / how.through).c_str()), 0);
    }
    in_.reset(input_holding(dir_, input).release());
    err_.reset(::open((dir_ / how.through).c_str(), how.flags, 0644));
    out_.reset(how.console_too ? ::fcntl(err_.get(), F_DUPFD_CLOEXEC, 0)
                               : capture_file(dir_, "stdout").release());
    run_.emplace(start_program(
        on_descriptors(in_.get(), out_.get(), err_.get()).running_before_exec(before_exec),
        dir_.path()));
  }
  const temp_dir& dir() const { return dir_; }
  started_child& run() { return *run_; }
  std::string report() const { return read_file(kofa(dir_)); }

 private:
  temp_dir dir_;
  descriptor in_, out_, err_;
  std::optional<started_child> run_;
};

struct message_case {
  const char* name;
  std::string input;
  process_end end;
  std::string message;  // standard error's text, after the banner and prompt
};

void PrintTo(const message_case& c, std::ostream* out) { *out << c.name; }

const message_case kMessages[] = {
    {"failure_report", "abc\n", killed(SIGABRT),
     fault_checks::count_entry_report(fault_checks::kInvalidNumber)},
    {"refusal", std::to_string(kAboveCapacity) + "\n", exited(1),
     fault_checks::refusal(kAboveCapacity)},
};

class ErrorIntoReport : public testing::TestWithParam<std::tuple<error_redirect, message_case>> {};

// The message follows the report's lines; not a byte of them is written
// over, nothing older is left behind.
TEST_P(ErrorIntoReport, MessageFollowsTheReportsLines) {
  const auto& [how, message] = GetParam();
  run_with_error_in_report run(how, message.input);
  EXPECT_EQ(run.run().wait(), message.end);
  EXPECT_EQ(run.report(), banner_and_prompt() + message.message);
  if (!how.console_too) {
    EXPECT_EQ(read_file(run.dir() / "stdout"), banner_and_prompt());
  }
}

INSTANTIATE_TEST_SUITE_P(Redirects, ErrorIntoReport,
                         testing::Combine(testing::ValuesIn(kRedirects),
                                          testing::ValuesIn(kMessages)),
                         [](const auto& param_info) {
                           return std::string(std::get<0>(param_info.param).name) + "_" +
                                  std::get<1>(param_info.param).name;
                         });

class SignalWithErrorInReport : public testing::TestWithParam<error_redirect> {};

// Every output a regular file: the run never waits, so it is stopped at a
// system call once well under way, and signalled there.
TEST_P(SignalWithErrorInReport, MessageFollowsWholeLines) {
  TALLYWEAVE_SKIP_WITHOUT(system_call_stops());
  const std::string& full = program_output(kLargeCount);
  run_with_error_in_report run(GetParam(), count_line(kLargeCount), stop_at_system_calls_or_exit);
  const bool signalled =
      run.run().signal_when([&] { return size_of(kofa(run.dir())) >= kWellUnderWay; }, SIGTERM);
  const process_end end = run.run().wait();
  ASSERT_TRUE(signalled) << "the run ended before the moment: " << end.describe();
  EXPECT_EQ(end, fault_checks::kTermination.end);
  const std::string report = run.report();
  const std::string& message = fault_checks::kTermination.message;
  ASSERT_TRUE(report.ends_with(message))
      << "kofa.txt ends with: "
      << report.substr(report.size() - std::min<std::size_t>(report.size(), 80));
  EXPECT_EQ(whole_line_prefix_problem(report.substr(0, report.size() - message.size()), full), "");
}

INSTANTIATE_TEST_SUITE_P(Redirects, SignalWithErrorInReport, testing::ValuesIn(kRedirects),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A signal that comes as a message has just been written behind the closed
// report, before the run has moved its offset past it, waits for that
// step: its own message follows the refusal instead of landing on it.
TEST(SignalWithErrorInReport, InterruptRightAfterTheRefusalFollowsIt) {
  TALLYWEAVE_SKIP_WITHOUT(system_call_stops());
  const std::string refusal = fault_checks::refusal(kAboveCapacity);
  run_with_error_in_report run(kRedirects[0], std::to_string(kAboveCapacity) + "\n",
                               stop_at_system_calls_or_exit);
  const bool signalled =
      run.run().signal_when([&] { return run.report().ends_with(refusal); }, SIGINT);
  const process_end end = run.run().wait();
  ASSERT_TRUE(signalled) << "the run ended before the moment: " << end.describe();
  EXPECT_EQ(end, fault_checks::kInterrupt.end);
  EXPECT_EQ(run.report(), banner_and_prompt() + refusal + fault_checks::kInterrupt.message);
}

// Another run (this test, holding the lock) owns kofa.txt; the run waiting
// for it has its standard error there. Its waiting notice has nowhere to
// go but into the other run's report, so it goes unwritten; so does the
// message of a signal that ends the wait.
class waiting_run_with_error_in_report {
 public:
  waiting_run_with_error_in_report()
      : lock_(report_file_held_by_another_run(dir_, first_report())),
        in_(input_holding(dir_, count_line(kSmallCount))),
        out_(capture_file(dir_, "stdout")),
        err_(::open(kofa(dir_).c_str(), kAppending, 0644)),
        run_(start_program(on_descriptors(in_.get(), out_.get(), err_.get()), dir_.path())) {}

  static const std::string& first_report() { return program_output(4); }
  started_child& run() { return run_; }
  void let_in() { lock_.reset(); }
  std::string report() const { return read_file(kofa(dir_)); }

 private:
  temp_dir dir_;
  descriptor lock_, in_, out_, err_;
  started_child run_;
};

// Signalled only once it is seen waiting: a signal before its handlers are
// in would end it by the signal's default, which says nothing of this.
TEST(WaitingWithErrorInReport, SignalEndingTheWaitWritesNothingIntoTheOtherRunsReport) {
  TALLYWEAVE_SKIP_WITHOUT(
      (facility{kProcessStatusFiles, "no /proc here: a run waiting on a lock cannot be seen"}));
  waiting_run_with_error_in_report waiting;
  waiting.run().wait_until_blocked();
  EXPECT_EQ(waiting.report(), waiting.first_report());
  waiting.run().send(SIGTERM);
  EXPECT_EQ(waiting.run().wait(), fault_checks::kTermination.end);
  EXPECT_EQ(waiting.report(), waiting.first_report());
}

TEST(WaitingWithErrorInReport, TurnComesWithoutANotice) {
  waiting_run_with_error_in_report waiting;
  // Let in once seen waiting, where that can be seen; the run ends the
  // same either way.
  waiting.run().wait_until_blocked();
  waiting.let_in();
  EXPECT_EQ(waiting.run().wait(), exited(0));
  EXPECT_EQ(waiting.report(), program_output(kSmallCount));
}

// ---- The lock kept for standard error behind a closed report ----

// A count whose console output is more than a pipe holds and less than the
// run's buffer: after its first lines, the console is written only at the
// stop, after kofa.txt has been closed.
constexpr std::int32_t kConsoleFillsAPipeAtTheStop = 150;

// Run A has closed kofa.txt, which is its standard error, and waits to
// write its console at the stop; run B then wants kofa.txt. A may still
// have a message for kofa.txt (a signal's), so A keeps the file's lock
// until it ends: B waits, and A's message never lands in B's report.
TEST(LockBehindTheReport, NextRunWaitsUntilTheRunThatMayStillWriteThereEnds) {
  const std::string& a_full = program_output(kConsoleFillsAPipeAtTheStop);
  const std::string& b_full = program_output(4);
  temp_dir dir;
  descriptor a_err(::open(kofa(dir).c_str(), kTruncating, 0644));
  run_on_unread_console held(dir, kConsoleFillsAPipeAtTheStop, a_err.get());
  started_child& a = held.run();
  // A's report whole in kofa.txt and A held on its console.
  while (size_of(kofa(dir)) < a_full.size() && !a.ended()) a.wait_until_blocked();
  if (a.ended()) GTEST_SKIP() << "this system's pipe took the whole console: A never waited";
  a.wait_until_blocked();
  ASSERT_EQ(read_file(kofa(dir)), a_full);

  descriptor b_in = input_holding(dir, count_line(4));
  descriptor b_out = capture_file(dir, "b_stdout");
  descriptor b_err = capture_file(dir, "b_stderr");
  started_child b = start_program(on_descriptors(b_in.get(), b_out.get(), b_err.get()), dir.path());
  const std::string notice = "Another run is using kofa.txt; waiting for it to finish...\n";
  while (!b.ended() && read_file(dir / "b_stderr") != notice) b.wait_until_blocked();
  EXPECT_FALSE(b.ended()) << "B took kofa.txt while A could still write there";

  a.send(SIGTERM);
  EXPECT_EQ(a.wait(), fault_checks::kTermination.end);
  EXPECT_EQ(b.wait(), exited(0));
  EXPECT_EQ(read_file(kofa(dir)), b_full);
  EXPECT_EQ(read_file(dir / "b_stdout"), b_full);
}

// ---- A report file damaged by another process while the run writes ----

// What another process does to kofa.txt once the run's banner is there:
// empties it, or punches a hole in front of the banner (a hole of less than
// a block, which no file system tells: it reads as NUL bytes). Either way
// the run's next lines go out at its own offset, behind NUL bytes: not a
// report to call whole. "" when done; otherwise why it cannot be here.
struct damage_case {
  const char* name;
  std::string (*damage)(const std::string& path);
};

void PrintTo(const damage_case& c, std::ostream* out) { *out << c.name; }

std::string empty_the_file(const std::string& path) {
  return ::truncate(path.c_str(), 0) == 0 ? "" : std::string("truncate: ") + std::strerror(errno);
}

std::string punch_a_hole_in_front(const std::string& path) {
#if defined(FALLOC_FL_PUNCH_HOLE) && defined(FALLOC_FL_KEEP_SIZE)
  constexpr off_t kOneBlock = 4096;
  descriptor file(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (::fallocate(file.get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, kOneBlock) == 0) {
    return "";
  }
  return std::string("this file system punches no holes: ") + std::strerror(errno);
#else
  static_cast<void>(path);
  return "this system has no way known to the tests to punch a hole";
#endif
}

const damage_case kDamages[] = {
    {"emptied", empty_the_file},
    {"hole_punched_in_front", punch_a_hole_in_front},
};

class ReportDamagedElsewhere : public testing::TestWithParam<damage_case> {};

// The run writes its banner into kofa.txt, then waits on a console nobody
// reads; meanwhile another process damages kofa.txt.
TEST_P(ReportDamagedElsewhere, RunEndsWithAFailureReport) {
  const std::string banner = banner_and_prompt();
  temp_dir dir;
  descriptor err = capture_file(dir, "stderr");
  run_on_unread_console held(dir, kSmallCount, err.get());
  ASSERT_EQ(held.report_once_held(dir, banner), banner);
  const std::string why_not = GetParam().damage(kofa(dir));
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  held.read_console_to_its_end();
  EXPECT_EQ(held.run().wait(), killed(SIGABRT));
  EXPECT_EQ(fault_checks::cut_short_elsewhere_problem(read_file(dir / "stderr")), "");
}

INSTANTIATE_TEST_SUITE_P(Damages, ReportDamagedElsewhere, testing::ValuesIn(kDamages),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The same while the run waits for its count, which is typed only then.
// A count above capacity is refused: the refusal closes kofa.txt first,
// and the close finds what was done to it, so the run ends with that
// report, not with a plain refusal over a file another process has
// changed (the statement last under way read the count). A small count's
// reports go out behind the NUL bytes where the banner was; the size then
// looks right, and the close still finds them.
struct typed_after_emptying {
  const char* name;
  std::int32_t count;
  // Why standard error is not the run's report; empty when it is.
  std::string (*report_problem)(const std::string& err);
};

void PrintTo(const typed_after_emptying& c, std::ostream* out) { *out << c.name; }

std::string refusal_gave_way_problem(const std::string& err) {
  const std::string expected =
      text_lines({fault_checks::cut_short_elsewhere_line(), fault_checks::kReportFileState,
                  "last format: list io", "lately reading direct formatted external IO"});
  return err == expected ? "" : "standard error:\n" + err + "expected:\n" + expected;
}

std::string reports_cut_short_problem(const std::string& err) {
  return fault_checks::cut_short_elsewhere_problem(err);
}

const typed_after_emptying kTypedAfterEmptying[] = {
    {"count_above_capacity", kAboveCapacity, refusal_gave_way_problem},
    {"count_5", 5, reports_cut_short_problem},
};

class ReportEmptiedElsewhere : public testing::TestWithParam<typed_after_emptying> {};

TEST_P(ReportEmptiedElsewhere, CountTypedAfterwardsEndsWithTheFailureReport) {
  const std::string banner = banner_and_prompt();
  temp_dir dir;
  pipe_pair typed;
  descriptor out = capture_file(dir, "stdout");
  descriptor err = capture_file(dir, "stderr");
  started_child run =
      start_program(on_descriptors(typed.read_end.get(), out.get(), err.get()), dir.path());
  typed.read_end.reset();
  // Nothing typed yet: the run waits for its count, its banner flushed
  // into kofa.txt first.
  run.wait_until_blocked();
  while (size_of(kofa(dir)) < banner.size() && !run.ended()) run.wait_until_blocked();
  ASSERT_EQ(read_file(kofa(dir)), banner);
  ASSERT_EQ(::truncate(kofa(dir).c_str(), 0), 0);
  const std::string count = count_line(GetParam().count);
  ASSERT_EQ(::write(typed.write_end.get(), count.data(), count.size()),
            static_cast<ssize_t>(count.size()));
  typed.write_end.reset();
  EXPECT_EQ(run.wait(), killed(SIGABRT));
  EXPECT_EQ(GetParam().report_problem(read_file(dir / "stderr")), "");
}

INSTANTIATE_TEST_SUITE_P(Counts, ReportEmptiedElsewhere, testing::ValuesIn(kTypedAfterEmptying),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace test_support
