// A program started with standard input, output or error closed. The
// report file must not take the closed descriptor's place: otherwise the
// count is read from kofa.txt, console lines land in it, or a failure
// report overwrites an older file.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "e2e/fault_checks.h"
#include "e2e/reference_schedule.h"
#include "support/platform.h"
#include "support/program_run.h"

namespace test_support {
namespace {

using fault_checks::count_entry_report;
using fault_checks::fault_run;
using fault_checks::kEndOfFile;
using fault_checks::old_report_lines;
using fault_checks::whole_line_prefix_problem;

// An older report file that holds, just behind where the banner ends, a
// line a count reader would take for the count 6.
std::string old_report_holding_a_count() {
  const std::size_t banner_size = banner_and_prompt().size();
  return std::string(banner_size - 1, ' ') + "\n6\n" + old_report_lines(1000);
}

// Were kofa.txt opened on descriptor 0, the count 6 would be read from it
// and the file left with the older lines in the middle.
TEST(ClosedStandardStreams, ClosedInputIsTheEndOfInputNotTheReportFile) {
  const program_result result =
      run_program(fault_run()
                      .with_stdin_from(input_source::closed)
                      .with_setup(report_file_holding(old_report_holding_a_count())));
  EXPECT_TRUE(result.killed_by(SIGABRT)) << result.describe();
  EXPECT_EQ(result.err, count_entry_report(kEndOfFile));
  EXPECT_EQ(result.out, banner_and_prompt());
  EXPECT_TRUE(result.report_file.is_regular_with(banner_and_prompt())) << result.describe();
}

// Were kofa.txt opened on descriptor 1, the console's banner would land in
// it too: the file would hold the banner twice and its reports cut short.
TEST(ClosedStandardStreams, ClosedOutputLeavesNoConsoleLinesInTheReportFile) {
  const std::string full = reference_schedule::program_output(4);
  const std::string old = old_report_lines(10'000);
  const program_result result = run_program(fault_run()
                                                .with_stdin("4\n")
                                                .with_stdout(output_sink::closed)
                                                .with_setup(report_file_holding(old)));
  EXPECT_FALSE(result.exited_with(0) && !result.report_file.is_regular_with(full))
      << result.describe();
  EXPECT_EQ(result.report_file.kind, file_kind::regular);
  // Empty when the run ended before its first line to kofa.txt.
  { EXPECT_EQ(whole_line_prefix_problem(result.report_file.bytes, full), "") << result.describe(); }
}

// Were kofa.txt opened on descriptor 2, a failure report would overwrite
// the older file's first bytes.
TEST(ClosedStandardStreams, ClosedErrorStreamLeavesTheFailureReportOutOfTheReportFile) {
  TALLYWEAVE_SKIP_WITHOUT(full_device());
  const std::string old = old_report_lines(10'000);
  const program_result result = run_program(fault_run()
                                                .with_stdin("6\n")
                                                .with_stdout(output_sink::dev_full)
                                                .with_stderr(output_sink::closed)
                                                .with_setup(report_file_holding(old)));
  EXPECT_TRUE(result.killed_by(SIGABRT)) << result.describe();
  // The console refused the banner before kofa.txt was written: it is left
  // empty, and the failure report is not in it.
  EXPECT_TRUE(result.report_file.is_regular_with("")) << result.describe();
}

}  // namespace
}  // namespace test_support
