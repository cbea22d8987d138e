// The whole program for typed counts: standard output and the report file
// both hold exactly what the reference model says, byte for byte, and the
// run ends cleanly; counts beyond capacity are refused after the notice.
// The reference model is first checked against the worked outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "e2e/reference_schedule.h"
#include "support/program_run.h"

namespace test_support {
namespace {

using reference_schedule::bye_notice;
using reference_schedule::dialogue;
using reference_schedule::first_difference;
using reference_schedule::kCapacity;
using reference_schedule::kColumnsPerLine;
using reference_schedule::matrix_report;
using reference_schedule::program_output;
using reference_schedule::raised_count;
using reference_schedule::round_table;
using reference_schedule::solve;

program_result run_with_typed_line(std::string line) {
  // The line end is added here, so callers pass only the number's text.
  return run_program(tallyweave_run().with_stdin(std::move(line) + "\n"));
}

void expect_same_text(std::string_view what, const std::string& actual,
                      const std::string& expected) {
  // Comparing with == instead of EXPECT_EQ means a mismatch prints only where the texts first
  // part, not both whole outputs.
  EXPECT_TRUE(actual == expected) << what << ": " << first_difference(actual, expected);
}

std::size_t line_count(std::string_view text) {
  // Counts line ends only, so a last line without one is not counted.
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // A final line end adds no empty entry, but "a\n\nb" gives "a", "", "b". The views point into
  // `text`, so the caller must keep the string alive while it uses them.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

// ---- The reference model against the worked outputs ----

TEST(ReferenceModel, MatchesTheWorkedReportsForFourCompetitors) {
  const auto matrix = solve(4);
  EXPECT_EQ(matrix_report(matrix),
            text_lines({
                " ",
                " ",
                " Displaying schedule matrix for 4 competitors.",
                " (Shows the round in which any two competitors will compete.)",
                " ",
                " v |  1  2  3  4",
                "---+------------",
                " 1 |  0  3  2  1",
                " 2 |  3  0  1  2",
                " 3 |  2  1  0  3",
                " 4 |  1  2  3  0",
            }));
  EXPECT_EQ(round_table(matrix),
            text_lines({
                " ",
                " ",
                " Displaying schedule table for 4 competitors.",
                " (Shows, for each round, who competes against who.)",
                " ",
                " Round 1",
                " 1 v 4",
                " 2 v 3",
                " ",
                " Round 2",
                " 1 v 3",
                " 2 v 4",
                " ",
                " Round 3",
                " 1 v 2",
                " 3 v 4",
                " ",
                " Note that rounds can be reordered (and competitors renumbered) at will.",
            }));
}

TEST(ReferenceModel, MatchesTheWorkedMatrixForSixCompetitors) {
  const std::int32_t expected[6][6] = {
      {0, 4, 2, 5, 3, 1}, {4, 0, 5, 3, 1, 2}, {2, 5, 0, 1, 4, 3},
      {5, 3, 1, 0, 2, 4}, {3, 1, 4, 2, 0, 5}, {1, 2, 3, 4, 5, 0},
  };
  const auto matrix = solve(6);
  for (std::int32_t a = 1; a <= 6; ++a) {
    for (std::int32_t b = 1; b <= 6; ++b) {
      EXPECT_EQ(matrix.at(a, b), expected[a - 1][b - 1]) << "cell " << a << ", " << b;
    }
  }
  const std::string table = round_table(matrix);
  EXPECT_NE(table.find(text_lines({" Round 2", " 1 v 3", " 2 v 6", " 4 v 5"})), std::string::npos)
      << table;
}

TEST(ReferenceModel, MatchesTheWorkedRowsForTwentySixCompetitors) {
  const std::string report = matrix_report(solve(26));
  const std::vector<std::string_view> lines = lines_of(report);
  ASSERT_GE(lines.size(), 11u);
  const std::vector<std::string_view> first_rows(lines.begin() + 5, lines.begin() + 11);
  EXPECT_EQ(first_rows,
            (std::vector<std::string_view>{
                " v |  1  2  3  4  5  6  7  8  9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24",
                " 25 26",
                "---+------------------------------------------------------------------------",
                "------",
                " 1 |  0 14  2 15  3 16  4 17  5 18  6 19  7 20  8 21  9 22 10 23 11 24 12 25",
                " 13  1",
            }));
}

TEST(ReferenceModel, ShowsAsterisksForNumbersFromOneHundredOn) {
  const std::string report = matrix_report(solve(100));
  // 100 is 4 × 24 + 4, so the header's fifth line holds 97 to 100, with 100 shown as "**".
  // Competitor 100's row begins "** |".
  EXPECT_NE(report.find("\n 97 98 99 **\n"), std::string::npos);
  EXPECT_NE(report.find("\n** |  1  2  3  4  5  6  7  8  9 10 11 12 13 14 15 16 17 18 19 20 21 "
                        "22 23 24\n"),
            std::string::npos);
}

TEST(ReferenceModel, WritesEmptyReportsForZeroAndNegativeCounts) {
  // For both counts the matrix has no cells and no rounds, so only the headings and the empty
  // header and dash rows remain.
  for (std::int32_t count : {0, -4}) {
    SCOPED_TRACE(count);
    const auto matrix = solve(count);
    const std::string title_count = std::to_string(count);
    EXPECT_EQ(
        matrix_report(matrix),
        text_lines({" ", " ", " Displaying schedule matrix for " + title_count + " competitors.",
                    " (Shows the round in which any two competitors will compete.)", " ", " v |",
                    "---+"}));
    EXPECT_EQ(
        round_table(matrix),
        text_lines({" ", " ", " Displaying schedule table for " + title_count + " competitors.",
                    " (Shows, for each round, who competes against who.)", " ",
                    " Note that rounds can be reordered (and competitors renumbered) at "
                    "will."}));
  }
}

TEST(ReferenceModel, MatchesTheWorkedByeNotices) {
  EXPECT_EQ(bye_notice(6),
            text_lines({
                " ",
                " You have entered an odd number of competitors, so I will create a schedule for",
                " 6 competitors.",
                " Any competitor scheduled to play competitor number 6 in fact has a bye.",
            }));
  EXPECT_EQ(bye_notice(100000000),
            text_lines({
                " ",
                " You have entered an odd number of competitors, so I will create a schedule for",
                " 100000000 competitors.",
                " Any competitor scheduled to play competitor number 100000000",
                "  in fact has a bye.",
            }));
  struct notice_case {
    std::int64_t count;
    std::size_t third_line_length;
  };
  // The checked line is 71 characters plus the count's digits and sign: 72 for 2 or 0, 73 for -2,
  // 76 for 10000.
  for (const notice_case& c : {notice_case{2, 72}, {0, 72}, {-2, 73}, {10000, 76}}) {
    SCOPED_TRACE(c.count);
    const std::string notice = bye_notice(c.count);
    const std::vector<std::string_view> lines = lines_of(notice);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3].size(), c.third_line_length);
  }
  // -10000000 is nine characters with its sign, so the notice splits and has five line ends
  // instead of four.
  EXPECT_EQ(line_count(bye_notice(-10000000)), 5u);
}

// ---- Whole runs ----

void expect_run_matches_reference(std::int32_t typed) {
  SCOPED_TRACE("typed count " + std::to_string(typed));
  const program_result result = run_with_typed_line(std::to_string(typed));
  const std::string expected = program_output(typed);
  EXPECT_TRUE(result.exited_with(0)) << result.describe();
  EXPECT_EQ(result.err, "");
  // The same expected text is checked against standard output and the report file.
  expect_same_text("standard output", result.out, expected);
  EXPECT_EQ(result.report_file.kind, file_kind::regular);
  expect_same_text("kofa.txt", result.report_file.bytes, expected);
}

void expect_runs_match_reference(const std::vector<std::int32_t>& typed_counts) {
  for (std::int32_t typed : typed_counts) expect_run_matches_reference(typed);
}

std::vector<std::int32_t> counts_from_to(std::int32_t first, std::int32_t last) {
  std::vector<std::int32_t> counts;
  for (std::int32_t count = first; count <= last; ++count) counts.push_back(count);
  return counts;
}

// Takes in odd counts with bye notices, and rows past 24 columns that wrap onto a second line.
TEST(WholeRun, SmallCountsMatchTheReference) { expect_runs_match_reference(counts_from_to(1, 30)); }

TEST(WholeRun, RowsOfTwoAndThreeLinesMatchTheReference) {
  // These raise to 48, 50 and 52: 48 columns fill exactly two lines, and 50 or more need a third.
  expect_runs_match_reference(counts_from_to(47, 52));
}

TEST(WholeRun, CountsAroundOneHundredMatchTheReference) {
  // 99 is raised to 100, where "**" first appears; 101 and 103 are raised to 102 and 104.
  expect_runs_match_reference(counts_from_to(99, 103));
}

TEST(WholeRun, CountsInTheHundredsMatchTheReference) {
  expect_runs_match_reference({200, 255, 301});
}

TEST(WholeRun, ZeroAndNegativeCountsGiveReportsWithoutRowsOrRounds) {
  // -1 and -3 are odd, so they are raised to 0 and -2 and still get the bye notice.
  expect_runs_match_reference({0, -1, -3, -4});
}

// The line counts of both reports, measured on the program's own output.
TEST(WholeRun, ReportsHaveTheExpectedNumberOfLines) {
  // The table's heading follows the matrix report's last line end and then two blank lines;
  // searching from that line end keeps the match from landing in the dialogue.
  const std::string round_table_start = "\n \n \n Displaying schedule table for ";
  for (std::int32_t count : {2, 24, 26, 48, 50, 100, 102, 256}) {
    SCOPED_TRACE("count " + std::to_string(count));
    const program_result result = run_with_typed_line(std::to_string(count));
    ASSERT_TRUE(result.exited_with(0)) << result.describe();
    const std::string_view out = result.out;
    // Every count here is even, so the dialogue carries no notice and the matrix report starts
    // right after it.
    const std::size_t matrix_start = dialogue(count).size();
    const std::size_t table_found = out.find(round_table_start);
    ASSERT_NE(table_found, std::string_view::npos) << result.describe();
    const std::size_t table_start = table_found + 1;  // after the matrix report's last line end
    ASSERT_LT(matrix_start, table_start);

    const auto n = static_cast<std::size_t>(count);
    // Ceiling of n / 24: 24 gives 1, 26 gives 2, 50 gives 3.
    const std::size_t lines_per_row = (n + kColumnsPerLine - 1) / kColumnsPerLine;
    // Five heading lines, then n + 2 rows (header, dashes, n competitors) of lines_per_row lines
    // each. For n = 4 that is 5 + 6 = 11, the worked matrix's length.
    EXPECT_EQ(line_count(out.substr(matrix_start, table_start - matrix_start)),
              5 + (n + 2) * lines_per_row);
    // Four heading lines; then each of the n - 1 rounds has a blank, a title and n / 2 pairs; then
    // a blank and the note. For n = 4 that is 4 + 3 × 4 + 2 = 18.
    EXPECT_EQ(line_count(out.substr(table_start)), 4 + (n - 1) * (2 + n / 2) + 2);
  }
}

// ---- Counts beyond capacity ----

std::string refusal(std::int64_t count) {
  return "Cannot schedule " + std::to_string(count) +
         " competitors: the most this program can schedule is " + std::to_string(kCapacity) + ".\n";
}

TEST(WholeRun, CountsAboveCapacityAreRefusedAfterTheNotice) {
  // 10001 and 99999999 are raised by one. 2147483647 is raised to 2147483648, which only 64 bits
  // hold, and 10002 is refused without a notice.
  for (std::int64_t typed : {std::int64_t{10001}, std::int64_t{99999999}, std::int64_t{2147483647},
                             std::int64_t{10002}}) {
    SCOPED_TRACE("typed count " + std::to_string(typed));
    const program_result result = run_with_typed_line(std::to_string(typed));
    const std::string expected_out = dialogue(typed);
    EXPECT_TRUE(result.exited_with(1)) << result.describe();
    // The refusal names the raised count, not the typed one.
    EXPECT_EQ(result.err, refusal(raised_count(typed)));
    EXPECT_EQ(result.out, expected_out);
    // The report file must hold exactly the dialogue, no more and no less.
    EXPECT_TRUE(result.report_file.is_regular_with(expected_out)) << result.describe();
  }
}

}  // namespace
}  // namespace test_support
