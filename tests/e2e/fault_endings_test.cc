// Endings from outside the program's own dialogue: every signal whose
// default action ends a process, SIGKILL, a file-size limit, and limits on
// memory and descriptors. Whatever ends the run, kofa.txt holds a start of
// this run's output and not one byte of an older report behind it; every
// ending but SIGKILL's leaves it whole lines.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/fault_checks.h"
#include "e2e/own_descriptors.h"
#include "e2e/reference_schedule.h"
#include "e2e/signal_moments.h"
#include "support/platform.h"
#include "support/program_run.h"

namespace test_support {
namespace {

using namespace std::chrono_literals;
using fault_checks::fault_run;
using fault_checks::kAddressSanitizer;
using fault_checks::kOldReportFiller;
using fault_checks::kReportFileState;
using fault_checks::old_report_lines;
using fault_checks::output_failure_problem;
using fault_checks::prefix_problem;
using fault_checks::run_over_longer_report;
using fault_checks::whole_line_prefix_problem;
using reference_schedule::dialogue;
using reference_schedule::first_difference;
using reference_schedule::program_output;

// About 8 MB per output: the run is well under way when a signal comes.
constexpr std::int32_t kLargeCount = 1000;
constexpr std::size_t kBeyondOutputBytes = 100'000;

const std::string& large_output() {
  static const std::string output = program_output(kLargeCount);
  return output;
}

program_run large_run_over_longer_report() {
  return run_over_longer_report(kLargeCount, large_output(), kBeyondOutputBytes).with_timeout(30s);
}

struct fatal_signal {
  std::string name;
  int number;
};

// The signals without a message of their own whose default action ends the
// process: each must end the run the same way a hang-up does.
std::vector<fatal_signal> fatal_signals() {
  return {
      {"SIGQUIT", SIGQUIT},         {"SIGUSR1", SIGUSR1},   {"SIGUSR2", SIGUSR2},
      {"SIGALRM", SIGALRM},         {"SIGXCPU", SIGXCPU},   {"SIGVTALRM", SIGVTALRM},
      {"SIGPROF", SIGPROF},         {"SIGSEGV", SIGSEGV},   {"SIGBUS", SIGBUS},
      {"SIGTRAP", SIGTRAP},         {"SIGSYS", SIGSYS},     {"SIGILL", SIGILL},
      {"SIGRTMIN+1", SIGRTMIN + 1}, {"SIGRTMAX", SIGRTMAX},
  };
}

// The console stops taking bytes part-way through its reports, and the
// signal comes while the run waits on it: the console gets each report
// before kofa.txt does, so kofa.txt then holds the dialogue, which the
// ending writes out and cuts behind; the console gets nothing more.
TEST(FatalSignals, FinishTheReportFileAndEndTheRunByTheSameSignal) {
  constexpr std::size_t kConsoleStallsAt = 1'000'000;
  const std::string& full = large_output();
  const std::string before_reports = dialogue(kLargeCount);
  for (const fatal_signal& signal : fatal_signals()) {
    SCOPED_TRACE(signal.name);
    signal_event once_held_back =
        signal_event::when_stdout_stalls(signal.number, kConsoleStallsAt, 0ms);
    once_held_back.after_child_waits = true;
    const program_result result = run_program(large_run_over_longer_report()
                                                  .stalling_stdout_after(kConsoleStallsAt)
                                                  .sending(once_held_back));
    ASSERT_EQ(result.signals_sent, 1U) << result.describe();
    EXPECT_TRUE(result.killed_by(signal.number)) << result.describe();
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(prefix_problem(result.out, full), "") << "standard output";
    EXPECT_TRUE(result.report_file.is_regular_with(before_reports))
        << first_difference(result.report_file.bytes, before_reports);
  }
}

// An odd count's bye notice goes to the console and then into the report
// unit's buffer; the console's reports follow before the report file gets
// another line. A fatal signal that comes once the console has taken the
// notice, while kofa.txt holds the banner alone, must still finish
// kofa.txt with the notice that was only buffered. Every output is a
// regular file, so the run is stopped at its system calls and signalled at
// the first stop where both files show that moment.
TEST(FatalSignals, FinishTheReportFilesBufferedByeNotice) {
  TALLYWEAVE_SKIP_WITHOUT(system_call_stops());
  constexpr std::int32_t kOddCount = 299;  // the console's reports outgrow its buffer
  const std::string banner = banner_and_prompt();
  const std::string with_bye_notice = dialogue(kOddCount);
  const std::string notice_end = " in fact has a bye.\n";
  for (const fatal_signal& signal :
       {fatal_signal{"SIGUSR1", SIGUSR1}, fatal_signal{"SIGHUP", SIGHUP}}) {
    SCOPED_TRACE(signal.name);
    temp_dir dir;
    namespace own = own_descriptors;
    own::descriptor in = own::input_holding(dir, own::count_line(kOddCount));
    own::descriptor out = own::capture_file(dir, "stdout");
    own::descriptor err = own::capture_file(dir, "stderr");
    started_child run = start_program(own::on_descriptors(in.get(), out.get(), err.get())
                                          .running_before_exec(stop_at_system_calls_or_exit),
                                      dir.path());
    const std::string report = own::kofa(dir);
    const std::string console = (dir / "stdout").string();
    const bool signalled = run.signal_when(
        [&] {
          return own::size_of(report) == banner.size() && own::size_of(console) > banner.size() &&
                 read_file(console).find(notice_end) != std::string::npos;
        },
        signal.number);
    const process_end end = run.wait();
    ASSERT_TRUE(signalled) << "the run ended before the moment: " << end.describe();
    EXPECT_EQ(end, killed(signal.number));
    EXPECT_EQ(read_file(dir / "stderr"), "");
    EXPECT_EQ(read_file(report), with_bye_notice);
  }
}

// The run is held on its console half-way while the signal comes.
TEST(FatalSignals, OneIgnoredAtStartStaysIgnored) {
  const std::string& full = large_output();
  for (const fatal_signal& signal :
       {fatal_signal{"SIGUSR1", SIGUSR1}, fatal_signal{"SIGQUIT", SIGQUIT}}) {
    SCOPED_TRACE(signal.name);
    const program_result result =
        run_program(large_run_over_longer_report()
                        .with_signal(signal.number, disposition::ignored)
                        .sending(signal_event::once_held(signal.number, full.size() / 2)));
    ASSERT_EQ(result.signals_sent, 1U) << result.describe();
    EXPECT_TRUE(result.exited_with(0)) << result.describe();
    EXPECT_TRUE(result.out == full) << first_difference(result.out, full);
    EXPECT_TRUE(result.report_file.is_regular_with(full))
        << first_difference(result.report_file.bytes, full);
  }
}

// Nothing can run after SIGKILL, so the older report is gone before the
// run writes its first line: what the file holds is a start of this run,
// whenever the signal comes once the run has begun. The run is held where
// the signal finds it: blocked on its console at a byte (the rest more than
// the pipe takes), or stopped at a system call once kofa.txt has received a
// byte (where the system has the stops).
TEST(Kill, LeavesAStartOfThisRunAndNothingOlder) {
  constexpr int kSmallPipe = 4096;
  const std::string& full = large_output();
  const auto check = [&](const program_result& result) {
    EXPECT_TRUE(result.killed_by(SIGKILL)) << result.describe();
    EXPECT_EQ(result.report_file.kind, file_kind::regular) << result.describe();
    EXPECT_EQ(result.report_file.bytes.find(kOldReportFiller), std::string::npos)
        << "older bytes in kofa.txt; " << result.describe();
    EXPECT_EQ(prefix_problem(result.report_file.bytes, full), "") << "kofa.txt";
  };
  for (const std::size_t console_byte : {std::size_t{1}, full.size() / 3, 2 * full.size() / 3}) {
    SCOPED_TRACE("SIGKILL with the console held at byte " + std::to_string(console_byte));
    const program_result result =
        run_program(large_run_over_longer_report()
                        .with_stdout_pipe_capacity(kSmallPipe)
                        .sending(signal_event::once_held(SIGKILL, console_byte)));
    ASSERT_EQ(result.signals_sent, 1U) << result.describe();
    check(result);
  }
  if (!signal_moments::report_file_moments().present) return;
  const std::string old = old_report_lines(full.size() + kBeyondOutputBytes);
  for (const std::size_t report_byte : {full.size() / 3, 2 * full.size() / 3}) {
    SCOPED_TRACE("SIGKILL once kofa.txt has received byte " + std::to_string(report_byte));
    const signal_moments::watched_result watched = signal_moments::run_signalled_at_report_byte(
        large_run_over_longer_report(), SIGKILL, signal_moments::on_filler(old, report_byte));
    ASSERT_TRUE(watched.signal_sent) << watched.result.describe();
    check(watched.result);
  }
}

// A file-size limit comes as a write that the file refuses (the program
// ignores SIGXFSZ): the write-error ending, kofa.txt whole lines.
TEST(FileSizeLimit, EndsWithTheWriteFailureAndWholeLines) {
  constexpr std::int32_t kCount = 300;  // about 740 KB per output
  constexpr rlim_t kLimit = 102'400;
  const std::string full = program_output(kCount);
  const program_result result = run_program(
      fault_run()
          .with_stdin(std::to_string(kCount) + "\n")
          .with_stdout(output_sink::dev_null)
          .with_setup(report_file_holding(old_report_lines(full.size() + kBeyondOutputBytes)))
          .with_limit(RLIMIT_FSIZE, kLimit));
  EXPECT_TRUE(result.killed_by(SIGABRT)) << result.describe();
  EXPECT_EQ(
      output_failure_problem(
          result.err, {"write: File too large", "flush: File too large", "close: File too large"},
          kReportFileState),
      "")
      << result.describe();
  EXPECT_EQ(whole_line_prefix_problem(result.report_file.bytes, full), "") << "kofa.txt";
  EXPECT_LE(result.report_file.bytes.size(), kLimit);
  EXPECT_GT(result.report_file.bytes.size(), kLimit / 2) << "kofa.txt lost whole lines";
}

// ---- Memory ----

constexpr unsigned long long kTightAddressSpace = 64ULL << 20;

// Memory is had for the count at hand: a small count runs under a tight
// limit, and a count whose matrix cannot be had is refused at once.
TEST(MemoryLimit, SmallCountsRunAndTooLargeAMatrixIsRefused) {
  if (kAddressSanitizer) GTEST_SKIP() << "the address sanitizer reserves far more address space";
  for (const std::int32_t count : {8, 1000}) {
    SCOPED_TRACE("count " + std::to_string(count));
    const std::string full = program_output(count);
    const program_result result = run_program(fault_run()
                                                  .with_stdin(std::to_string(count) + "\n")
                                                  .with_limit(RLIMIT_AS, kTightAddressSpace));
    EXPECT_TRUE(result.exited_with(0)) << result.describe();
    EXPECT_TRUE(result.out == full) << first_difference(result.out, full);
    EXPECT_TRUE(result.report_file.is_regular_with(full));
  }
  const program_result refused =
      run_program(fault_run()
                      .with_stdin("10000\n")
                      .with_setup(report_file_holding(old_report_lines(kBeyondOutputBytes)))
                      .with_limit(RLIMIT_AS, kTightAddressSpace));
  EXPECT_TRUE(refused.exited_with(1)) << refused.describe();
  EXPECT_EQ(refused.err,
            "Cannot schedule 10000 competitors: not enough memory for its schedule.\n");
  EXPECT_EQ(refused.out, dialogue(10000));
  EXPECT_TRUE(refused.report_file.is_regular_with(dialogue(10000)))
      << refused.report_file.describe();
}

// ---- Descriptors ----

// With no descriptor above the standard three, kofa.txt cannot be kept off
// a closed standard stream's number: the run says what ran short, and
// leaves no file behind that it created, nor a byte changed of one it found.
TEST(DescriptorLimit, ReportsTooManyOpenFilesAndCreatesNothing) {
  if (kAddressSanitizer) GTEST_SKIP() << "the address sanitizer needs descriptors of its own";
  struct descriptor_case {
    std::string_view name;
    std::vector<directory_setup> setups;
    file_snapshot expected_report_file;
  };
  const std::string old = old_report_lines(1000);
  const std::vector<descriptor_case> cases = {
      {"no kofa.txt before", {}, {file_kind::absent, ""}},
      {"an older kofa.txt", {report_file_holding(old)}, {file_kind::regular, old}},
  };
  for (const descriptor_case& c : cases) {
    SCOPED_TRACE(c.name);
    program_run run =
        fault_run().with_stdin_from(input_source::closed).with_limit(RLIMIT_NOFILE, 3);
    for (const directory_setup& setup : c.setups) run.with_setup(setup);
    const program_result result = run_program(run);
    EXPECT_TRUE(result.killed_by(SIGABRT)) << result.describe();
    EXPECT_TRUE(result.err.starts_with("open: Too many open files\n")) << result.describe();
    EXPECT_EQ(result.report_file.kind, c.expected_report_file.kind) << result.describe();
    EXPECT_EQ(result.report_file.bytes, c.expected_report_file.bytes);
  }
}

// ---- A second signal while the first is delivered ----

// Each handler masks the others: a signal that comes as the first one's
// handler starts waits behind it, and the run ends by the first alone (its
// message, its status), never by a handler run inside another's.
struct signal_pair {
  const char* name;
  fault_checks::signal_ending first;
  int second;
};

TEST(HandledSignals, ASecondOneAsTheFirstIsDeliveredWaitsBehindIt) {
  TALLYWEAVE_SKIP_WITHOUT(system_call_stops());
  TALLYWEAVE_SKIP_WITHOUT(
      (facility{kProcessStatusFiles, "no /proc here: a run waiting for its count cannot be seen"}));
  const signal_pair pairs[] = {
      {"SIGTERM, then SIGINT", fault_checks::kTermination, SIGINT},
      {"SIGINT, then SIGTERM", fault_checks::kInterrupt, SIGTERM},
      {"SIGINT, then SIGHUP", fault_checks::kInterrupt, SIGHUP},
  };
  for (const signal_pair& pair : pairs) {
    SCOPED_TRACE(pair.name);
    using namespace own_descriptors;
    temp_dir dir;
    pipe_pair typed;  // nothing is typed: the run waits for its count
    descriptor out = capture_file(dir, "stdout");
    descriptor err = capture_file(dir, "stderr");
    started_child run = start_program(on_descriptors(typed.read_end.get(), out.get(), err.get())
                                          .running_before_exec(stop_at_system_calls_or_exit),
                                      dir.path());
    typed.read_end.reset();
    const pid_t pid = run.pid();
    const bool signalled = run.signal_twice_when(
        [pid, &pair] {
          return process_catches(pid, pair.first.signal) == true &&
                 process_catches(pid, pair.second) == true && process_waits(pid) == true;
        },
        pair.first.signal, pair.second);
    const process_end end = run.wait();
    ASSERT_TRUE(signalled) << "the run ended before it waited: " << end.describe();
    EXPECT_EQ(end, pair.first.end);
    EXPECT_EQ(read_file(dir / "stderr"), pair.first.message);
    EXPECT_EQ(read_file(dir / "stdout"), banner_and_prompt());
    EXPECT_EQ(read_file(kofa(dir)), banner_and_prompt());
  }
}

}  // namespace
}  // namespace test_support
