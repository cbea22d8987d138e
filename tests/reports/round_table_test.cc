// The round table report: its worked output, its edge cases, and the fast
// pair finding checked against the plain scan of the matrix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "reports/round_table.h"
#include "reports/small_schedule.h"
#include "solver/solver.h"
#include "support/unit_output.h"
#include "textio/textio.h"

namespace {

using test_support::small_schedule;

// Every report here is written on this unit and read back as text by written_to_file.
constexpr std::int32_t kFileUnit = 7;

std::string round_table_text(solver::schedule_view schedule) {
  return test_support::written_to_file(
      kFileUnit, [schedule](std::int32_t unit) { reports::write_round_table(unit, schedule); });
}

// A schedule filled by the closed form and viewed as the circle schedule, so the report may use
// its fast pair finding.
std::string round_table_text(std::int32_t n) { return round_table_text(small_schedule(n).view()); }

const std::string kHead = " \n \n Displaying schedule table for ";
const std::string kExplanation = " (Shows, for each round, who competes against who.)\n";
const std::string kClosing =
    " \n Note that rounds can be reordered (and competitors renumbered) at will.\n";

// The report as a full scan of the matrix lists it, written out plainly.
std::string scanned_round_table(solver::schedule_view schedule) {
  // Rounds run from 1 to n - 1, so a count below two lists none. Within a round, pairs come
  // ordered by first number, then second, and the fast path must match that order. For four, round
  // 1 finds 1 v 4 (n meets a in round a) and 2 v 3 ((2 + 3) * 2 mod 3 = 1).
  const std::int32_t n = schedule.n;
  std::string text = kHead + std::to_string(n) + " competitors.\n" + kExplanation;
  for (std::int32_t round = 1; round < n; ++round) {
    text += " \n Round " + std::to_string(round) + "\n";
    for (std::int32_t i = 1; i <= n; ++i) {
      for (std::int32_t j = i; j <= n; ++j) {
        if (schedule.cell(i, j) == round) {
          text += " " + std::to_string(i) + " v " + std::to_string(j) + "\n";
        }
      }
    }
  }
  return text + kClosing;
}

TEST(RoundTable, WorkedOutputForFour) {
  EXPECT_EQ(round_table_text(4),
            " \n"
            " \n"
            " Displaying schedule table for 4 competitors.\n"
            " (Shows, for each round, who competes against who.)\n"
            " \n"
            " Round 1\n"
            " 1 v 4\n"
            " 2 v 3\n"
            " \n"
            " Round 2\n"
            " 1 v 3\n"
            " 2 v 4\n"
            " \n"
            " Round 3\n"
            " 1 v 2\n"
            " 3 v 4\n"
            " \n"
            " Note that rounds can be reordered (and competitors renumbered) at will.\n");
}

TEST(RoundTable, CountsWithoutRounds) {
  // With no rounds only the heading and the closing remain; the lowest 32-bit count checks that
  // the heading writes the sign and every digit.
  for (std::int32_t n : {0, -2, -2147483647 - 1}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(round_table_text(n),
              kHead + std::to_string(n) + " competitors.\n" + kExplanation + kClosing);
  }
}

TEST(RoundTable, CountTwo) {
  EXPECT_EQ(round_table_text(2),
            kHead + "2 competitors.\n" + kExplanation + " \n Round 1\n 1 v 2\n" + kClosing);
}

// A view not flagged as the circle sends the report down its own scan, so the fast text must equal
// both that and the plain scan here. Lines are four of heading, then per round a blank, a title
// and n / 2 pairs, then two of closing: for four, 4 + 3 * 4 + 2 = 18.
TEST(RoundTable, FastPairsEqualTheScanAndTheLineCount) {
  for (std::int32_t n : {2, 4, 6, 8, 24, 26, 50, 100, 102, 150}) {
    SCOPED_TRACE(n);
    const small_schedule schedule(n);
    const std::string text = round_table_text(schedule.view());
    EXPECT_EQ(text, scanned_round_table(schedule.view(false)));
    EXPECT_EQ(text, round_table_text(schedule.view(false)));
    const auto lines = std::count(text.begin(), text.end(), '\n');
    EXPECT_EQ(lines, 4 + (n - 1) * (2 + n / 2) + 2);
  }
}

// At 102 the rounds reach 101, so round titles and pairs need three digits.
TEST(RoundTable, LargeNumbersAreWrittenInFull) {
  const std::string text = round_table_text(102);
  EXPECT_NE(text.find("\n Round 100\n"), std::string::npos);
  EXPECT_NE(text.find("\n Round 101\n"), std::string::npos);
  EXPECT_NE(text.find("\n 1 v 101\n"), std::string::npos);
  EXPECT_NE(text.find("\n 100 v 102\n"), std::string::npos);
}

// A matrix not flagged as the circle schedule must come out exactly as the scan lists it, whether
// the solver wrote it or it was set by hand.
TEST(RoundTable, MatrixOtherThanTheCircleScheduleIsScanned) {
  solver::solve_for(5);  // odd: no round-robin schedule, cells written twice
  const solver::schedule_view odd = solver::view_of_schedule(5);
  EXPECT_FALSE(odd.is_circle);
  EXPECT_EQ(round_table_text(odd), scanned_round_table(odd));

  small_schedule changed(8);
  changed.at(2, 7) = 1;  // one cell off the circle
  EXPECT_EQ(round_table_text(changed.view(false)), scanned_round_table(changed.view(false)));
}

// The flag follows the count last solved: after solving eight, a view of six is not flagged, and
// solving seven clears the flag for eight.
TEST(RoundTable, TheSolverSaysWhenItsMatrixIsTheCircleSchedule) {
  solver::solve_for(8);
  EXPECT_TRUE(solver::view_of_schedule(8).is_circle);
  EXPECT_FALSE(solver::view_of_schedule(6).is_circle);
  EXPECT_EQ(round_table_text(solver::view_of_schedule(8)), round_table_text(8));
  solver::solve_for(7);  // the rotation over an odd count
  EXPECT_FALSE(solver::view_of_schedule(8).is_circle);
}

}  // namespace
