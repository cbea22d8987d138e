// Outputs that refuse the program's lines: a console on /dev/full, a console
// pipe whose reader goes away (with SIGPIPE ignored and at its default), a
// console that hangs up, a report file on a small file system that fills
// up, and a report file that is a link to /dev/full. A refused write never
// ends in status 0: it ends with the failure report and an abort, or, for a
// broken pipe with SIGPIPE at its default, by SIGPIPE; either way kofa.txt
// is left whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/fault_checks.h"
#include "e2e/reference_schedule.h"
#include "support/platform.h"
#include "support/program_run.h"
#include "support/tmpfs.h"

namespace test_support {
namespace {

using fault_checks::banner_flush_report;
using fault_checks::fault_run;
using fault_checks::kConsoleState;
using fault_checks::kReportFileState;
using fault_checks::old_report_lines;
using fault_checks::output_failure_problem;
using fault_checks::prefix_problem;
using reference_schedule::first_difference;
using reference_schedule::program_output;

constexpr std::string_view kNoSpace = "No space left on device";
constexpr std::string_view kBrokenPipe = "Broken pipe";

std::string first_line(std::string_view context, std::string_view error_text) {
  return std::string(context) + ": " + std::string(error_text);
}

// ---- The console on /dev/full ----

TEST(RefusedOutput, ConsoleOnDevFullEndsTheRunAtTheBannersFlush) {
  TALLYWEAVE_SKIP_WITHOUT(full_device());
  const std::string old = old_report_lines(10'000);
  struct console_case {
    std::string_view name;
    program_run run;
    // The report file was opened but never written: it is left empty, with
    // nothing of an older report.
    std::string expected_report_file;
  };
  const std::vector<console_case> cases = {
      {"no report file before", fault_run(), ""},
      {"an older report file", fault_run().with_setup(report_file_holding(old)), ""},
  };
  for (const console_case& c : cases) {
    SCOPED_TRACE(c.name);
    const program_result result =
        run_program(program_run(c.run).with_stdin("6\n").with_stdout(output_sink::dev_full));
    EXPECT_TRUE(result.killed_by(SIGABRT)) << result.describe();
    EXPECT_EQ(result.err, banner_flush_report(first_line("flush", kNoSpace), kConsoleState));
    EXPECT_TRUE(result.report_file.is_regular_with(c.expected_report_file)) << result.describe();
  }
}

// ---- A console pipe whose reader goes away ----

// About 8 MB per output: far more than a pipe and the program's buffer hold.
constexpr std::int32_t kPipeCount = 1000;

// The reference output for kPipeCount, made once (it takes a while).
const std::string& pipe_count_output() {
  static const std::string output = program_output(kPipeCount);
  return output;
}

struct broken_pipe_case {
  std::size_t read_before_closing;
  std::vector<std::string_view> contexts;  // the failure's possible contexts
};

// With 0 bytes read the pipe may close before the banner's flush or after.
const std::vector<broken_pipe_case> kBrokenPipeCases = {
    {0, {"flush", "write"}},
    {100, {"write"}},
    {4096, {"write"}},
    {std::size_t{1} << 20, {"write"}},
};

program_run broken_pipe_run(std::size_t read_before_closing, const std::string& old_report) {
  return fault_run()
      .with_stdin(std::to_string(kPipeCount) + "\n")
      .with_setup(report_file_holding(old_report))
      .closing_stdout_after(read_before_closing);
}

// The console's output was refused while the console's reports were being
// written: kofa.txt holds the banner, cut behind it.
TEST(RefusedOutput, BrokenPipeWithSigpipeIgnoredEndsWithTheFailureReport) {
  const std::string old = old_report_lines(100'000);
  for (const broken_pipe_case& c : kBrokenPipeCases) {
    SCOPED_TRACE("pipe closed after " + std::to_string(c.read_before_closing) + " bytes");
    const program_result result = run_program(
        broken_pipe_run(c.read_before_closing, old).with_signal(SIGPIPE, disposition::ignored));
    EXPECT_TRUE(result.killed_by(SIGABRT)) << result.describe();
    std::vector<std::string> first_lines;
    for (std::string_view context : c.contexts)
      first_lines.push_back(first_line(context, kBrokenPipe));
    const std::vector<std::string_view> accepted(first_lines.begin(), first_lines.end());
    EXPECT_EQ(output_failure_problem(result.err, accepted, kConsoleState), "") << result.describe();
    // A failure at the console's banner flush comes before anything was
    // written to kofa.txt, which is then left empty.
    const bool at_the_banner = result.err.starts_with("flush:");
    EXPECT_TRUE(result.report_file.is_regular_with(at_the_banner ? "" : banner_and_prompt()))
        << result.describe();
    EXPECT_GE(result.out.size(), c.read_before_closing);
  }
}

// A reader that goes away (`| head -5`): with SIGPIPE at its default the
// program ends by SIGPIPE, silently, but first leaves kofa.txt whole: the
// lines written to it (here the dialogue, since the console gets each
// report first), cut behind them, with nothing of the older file.
TEST(RefusedOutput, BrokenPipeWithSigpipeAtDefaultEndsBySigpipeLeavingTheFileWhole) {
  const std::string dialogue = reference_schedule::dialogue(kPipeCount);
  const std::string old = old_report_lines(100'000);
  for (const broken_pipe_case& c : kBrokenPipeCases) {
    SCOPED_TRACE("pipe closed after " + std::to_string(c.read_before_closing) + " bytes");
    const program_result result = run_program(broken_pipe_run(c.read_before_closing, old));
    EXPECT_TRUE(result.killed_by(SIGPIPE)) << result.describe();
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(prefix_problem(result.out, pipe_count_output()), "");
    // Unless the console refused its banner, before kofa.txt was written:
    // it is then left empty.
    const bool before_the_file =
        result.report_file.is_regular_with("") && c.read_before_closing == 0;
    EXPECT_TRUE(before_the_file || result.report_file.is_regular_with(dialogue))
        << result.describe();
  }
}

// ---- A console that hangs up ----

constexpr std::int32_t kHangUpCount = kPipeCount;
constexpr int kSmallPipe = 4096;

// SIGHUP at its default: the same silent ending by that signal, kofa.txt
// whole, and never a write to the console that has gone: over a console
// that takes nothing more, the run ends at once.
TEST(ConsoleHangUp, HangUpEndsBySighupLeavingTheFileWhole) {
  TALLYWEAVE_SKIP_WITHOUT(kPipeCapacity);
  const std::string& full = pipe_count_output();
  const std::string dialogue = reference_schedule::dialogue(kHangUpCount);
  const std::string old = old_report_lines(full.size() + 100'000);
  struct hang_up_case {
    std::size_t at_console_byte;
    bool console_stalls;  // the reader stops there for good
  };
  const std::vector<hang_up_case> cases = {
      {100'000, false}, {full.size() / 2, false}, {0, true}, {2'000'000, true}};
  for (const hang_up_case& c : cases) {
    SCOPED_TRACE("SIGHUP at console byte " + std::to_string(c.at_console_byte) +
                 (c.console_stalls ? ", console stalled" : ""));
    program_run run = fault_run()
                          .with_stdin(std::to_string(kHangUpCount) + "\n")
                          .with_setup(report_file_holding(old))
                          .with_timeout(std::chrono::milliseconds(30'000));
    if (c.console_stalls) {
      // The pipe full and the program seen blocked in its write.
      signal_event once_held_back =
          signal_event::when_stdout_stalls(SIGHUP, c.at_console_byte, std::chrono::milliseconds(0));
      once_held_back.after_child_waits = true;
      run.stalling_stdout_after(c.at_console_byte).sending(once_held_back);
    } else {
      run.with_stdout(output_sink::pipe)
          .with_stdout_pipe_capacity(kSmallPipe)
          .sending(signal_event::once_held(SIGHUP, c.at_console_byte));
    }
    const program_result result = run_program(run);
    EXPECT_EQ(result.signals_sent, 1U);
    EXPECT_TRUE(result.killed_by(SIGHUP)) << result.describe();
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(prefix_problem(result.out, full), "") << "standard output";
    EXPECT_TRUE(result.report_file.is_regular_with(dialogue))
        << first_difference(result.report_file.bytes, dialogue);
    if (c.console_stalls) {
      const auto to_end = result.end_delay_after_signal();
      ASSERT_TRUE(to_end.has_value());
      EXPECT_LE(*to_end, std::chrono::milliseconds(1000)) << result.describe();
    }
  }
}

// An ignored SIGHUP (nohup) stays ignored: the run completes.
TEST(ConsoleHangUp, IgnoredHangUpStaysIgnored) {
  TALLYWEAVE_SKIP_WITHOUT(kPipeCapacity);
  const std::string& full = pipe_count_output();
  const program_result result =
      run_program(fault_run()
                      .with_stdin(std::to_string(kHangUpCount) + "\n")
                      .with_setup(report_file_holding(old_report_lines(full.size() + 100'000)))
                      .with_signal(SIGHUP, disposition::ignored)
                      .with_stdout(output_sink::pipe)
                      .with_stdout_pipe_capacity(kSmallPipe)
                      .sending(signal_event::once_held(SIGHUP, 1))
                      .sending(signal_event::once_held(SIGHUP, full.size() / 2)));
  EXPECT_EQ(result.signals_sent, 2U);
  EXPECT_TRUE(result.exited_with(0)) << result.describe();
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(result.out == full) << first_difference(result.out, full);
  EXPECT_TRUE(result.report_file.is_regular_with(full))
      << first_difference(result.report_file.bytes, full);
}

// ---- The report file on a small file system ----

constexpr std::string_view kSmallFileSystemSize = "size=256k";

// Fills every byte left on the file system at `directory` with a file of
// its own.
void fill_up(const std::filesystem::path& directory) {
  const int fd = ::open((directory / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'f');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  char byte = 'f';
  while (::write(fd, &byte, 1) > 0) {
  }
  ::close(fd);
}

// kofa.txt in the run's directory is a link to `target`.
directory_setup report_file_linked_to(std::filesystem::path target) {
  return [target = std::move(target)](const std::filesystem::path& directory) {
    make_symlink(target, directory / kReportFileName);
  };
}

// The console's reports are complete (its last buffer goes out as the run
// ends); the report file fills the file system part of the way through its
// reports.
TEST(RefusedOutput, ReportFileThatFillsTheFileSystemEndsWithTheFailureReport) {
  const mounted_tmpfs file_system(kSmallFileSystemSize);
  if (!file_system.mounted()) GTEST_SKIP() << file_system.why_not();
  constexpr std::int32_t kCount = 300;  // about 740 KB per output
  const std::string full = program_output(kCount);
  const program_result result =
      run_program(fault_run()
                      .with_stdin(std::to_string(kCount) + "\n")
                      .with_setup(report_file_linked_to(file_system / kReportFileName)));
  EXPECT_TRUE(result.killed_by(SIGABRT)) << result.describe();
  const std::vector<std::string> contexts = {
      first_line("write", kNoSpace), first_line("flush", kNoSpace), first_line("close", kNoSpace)};
  EXPECT_EQ(
      output_failure_problem(result.err, {contexts.begin(), contexts.end()}, kReportFileState), "")
      << result.describe();
  EXPECT_TRUE(result.out == full) << reference_schedule::first_difference(result.out, full);
  // What reached the file before the device refused the rest, cut behind
  // its last whole line.
  const file_snapshot report = snapshot_file(file_system / kReportFileName);
  EXPECT_EQ(report.kind, file_kind::regular);
  EXPECT_EQ(fault_checks::whole_line_prefix_problem(report.bytes, full), "");
  EXPECT_GT(report.bytes.size(), banner_and_prompt().size());
}

TEST(RefusedOutput, ReportFileOnAFullFileSystemEndsTheRunAtTheBannersFlush) {
  const mounted_tmpfs file_system(kSmallFileSystemSize);
  if (!file_system.mounted()) GTEST_SKIP() << file_system.why_not();
  fill_up(file_system.path());
  const program_result result = run_program(fault_run().with_stdin("6\n").with_setup(
      report_file_linked_to(file_system / kReportFileName)));
  EXPECT_TRUE(result.killed_by(SIGABRT)) << result.describe();
  EXPECT_EQ(result.err, banner_flush_report(first_line("flush", kNoSpace), kReportFileState));
  EXPECT_EQ(result.out, banner_and_prompt());
  const file_snapshot report = snapshot_file(file_system / kReportFileName);
  EXPECT_EQ(report.kind, file_kind::regular);
  EXPECT_EQ(prefix_problem(report.bytes, banner_and_prompt()), "");
}

// The older report is emptied once the run's turn comes, which frees its
// room before the first line: a run whose output fits in that room needs
// no other free space.
TEST(RefusedOutput, ReportFileOnAFullFileSystemTakesARunThatFitsInTheOlderFile) {
  const mounted_tmpfs file_system(kSmallFileSystemSize);
  if (!file_system.mounted()) GTEST_SKIP() << file_system.why_not();
  constexpr std::int32_t kCount = 30;  // about 7.6 KB per output
  const std::string full = program_output(kCount);
  write_file(file_system / kReportFileName, old_report_lines(64 * 1024));
  fill_up(file_system.path());
  const program_result result =
      run_program(fault_run()
                      .with_stdin(std::to_string(kCount) + "\n")
                      .with_setup(report_file_linked_to(file_system / kReportFileName)));
  EXPECT_TRUE(result.exited_with(0)) << result.describe();
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, full);
  EXPECT_TRUE(snapshot_file(file_system / kReportFileName).is_regular_with(full));
}

// ---- The report file a link to /dev/full ----

TEST(RefusedOutput, ReportFileLinkedToDevFullEndsTheRunAtTheBannersFlush) {
  TALLYWEAVE_SKIP_WITHOUT(full_device());
  const program_result result =
      run_program(fault_run().with_stdin("6\n").with_setup(report_file_linked_to(kFullDevice)));
  EXPECT_TRUE(result.killed_by(SIGABRT)) << result.describe();
  EXPECT_EQ(result.err, banner_flush_report(first_line("flush", kNoSpace), kReportFileState));
  EXPECT_EQ(result.out, banner_and_prompt());
  EXPECT_EQ(result.report_file.kind, file_kind::symlink);
}

}  // namespace
}  // namespace test_support
