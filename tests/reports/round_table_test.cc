// The round table report: its worked output, its edge cases, and the fast
// pair finding checked against the plain scan of the matrix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "reports/round_table.h"
#include "solver/solver.h"
#include "support/temp_dir.h"
#include "textio/textio.h"

namespace {

constexpr std::int32_t kFileUnit = 7;

void clear_matrix() { std::memset(solver::block1.schedule, 0, sizeof solver::block1.schedule); }

std::string round_table_text(std::int32_t n) {
  test_support::temp_dir dir;
  textio::unit_open(kFileUnit, (dir / "kofa.txt").string());
  reports::write_round_table(kFileUnit, n, solver::schedule_is_circle(n));
  textio::unit_close(kFileUnit);
  return test_support::read_file(dir / "kofa.txt");
}

const std::string kHead =
    " \n \n Displaying schedule table for ";
const std::string kExplanation = " (Shows, for each round, who competes against who.)\n";
const std::string kClosing =
    " \n Note that rounds can be reordered (and competitors renumbered) at will.\n";

// The report as a full scan of the matrix lists it, written out plainly.
std::string scanned_round_table(std::int32_t n) {
  std::string text = kHead + std::to_string(n) + " competitors.\n" + kExplanation;
  for (std::int32_t round = 1; round < n; ++round) {
    text += " \n Round " + std::to_string(round) + "\n";
    for (std::int32_t i = 1; i <= n; ++i) {
      for (std::int32_t j = i; j <= n; ++j) {
        if (solver::schedule_cell(i, j) == round) {
          text += " " + std::to_string(i) + " v " + std::to_string(j) + "\n";
        }
      }
    }
  }
  return text + kClosing;
}

TEST(RoundTable, WorkedOutputForFour) {
  clear_matrix();
  solver::solve_for(4);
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
  clear_matrix();
  for (std::int32_t n : {0, -2, -2147483647 - 1}) {
    SCOPED_TRACE(n);
    solver::solve_for(n);
    EXPECT_EQ(round_table_text(n), kHead + std::to_string(n) + " competitors.\n" +
                                       kExplanation + kClosing);
  }
}

TEST(RoundTable, CountTwo) {
  clear_matrix();
  solver::solve_for(2);
  EXPECT_EQ(round_table_text(2), kHead + "2 competitors.\n" + kExplanation +
                                     " \n Round 1\n 1 v 2\n" + kClosing);
}

TEST(RoundTable, FastPairsEqualTheScanAndTheLineCount) {
  for (std::int32_t n : {2, 4, 6, 8, 24, 26, 50, 100, 102, 150}) {
    SCOPED_TRACE(n);
    clear_matrix();
    solver::solve_for(n);
    const std::string text = round_table_text(n);
    EXPECT_EQ(text, scanned_round_table(n));
    const auto lines = std::count(text.begin(), text.end(), '\n');
    EXPECT_EQ(lines, 4 + (n - 1) * (2 + n / 2) + 2);
  }
}

TEST(RoundTable, LargeNumbersAreWrittenInFull) {
  clear_matrix();
  solver::solve_for(102);
  const std::string text = round_table_text(102);
  EXPECT_NE(text.find("\n Round 100\n"), std::string::npos);
  EXPECT_NE(text.find("\n Round 101\n"), std::string::npos);
  EXPECT_NE(text.find("\n 1 v 101\n"), std::string::npos);
  EXPECT_NE(text.find("\n 100 v 102\n"), std::string::npos);
}

TEST(RoundTable, MatrixOtherThanTheCircleScheduleIsScanned) {
  clear_matrix();
  solver::solve_for(5);  // odd: no round-robin schedule, cells written twice
  EXPECT_EQ(round_table_text(5), scanned_round_table(5));

  clear_matrix();
  solver::solve_for(8);
  solver::block1.schedule[solver::schedule_offset(2, 7)] = 1;  // one cell off the circle
  EXPECT_EQ(round_table_text(8), scanned_round_table(8));
}

}  // namespace
