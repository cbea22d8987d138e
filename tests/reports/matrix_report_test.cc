// The schedule matrix report: its worked output, and the circle schedule's
// rows made from the closed form against the same rows read cell by cell.
#include <gtest/gtest.h>

#include <string>

#include "reports/matrix_report.h"
#include "reports/small_schedule.h"
#include "support/unit_output.h"

namespace {

using test_support::small_schedule;

constexpr std::int32_t kFileUnit = 7;

std::string matrix_text(solver::schedule_view schedule) {
  return test_support::written_to_file(
      kFileUnit, [schedule](std::int32_t unit) { reports::write_schedule_matrix(unit, schedule); });
}

TEST(MatrixReport, WorkedOutputForFour) {
  EXPECT_EQ(matrix_text(small_schedule(4).view()),
            " \n"
            " \n"
            " Displaying schedule matrix for 4 competitors.\n"
            " (Shows the round in which any two competitors will compete.)\n"
            " \n"
            " v |  1  2  3  4\n"
            "---+------------\n"
            " 1 |  0  3  2  1\n"
            " 2 |  3  0  1  2\n"
            " 3 |  2  1  0  3\n"
            " 4 |  1  2  3  0\n");
}

// Around the line's 24 cells and the first hidden round, 100: schedules
// whose every cell shows, and larger ones of mostly asterisks.
TEST(MatrixReport, CircleRowsFromTheClosedFormEqualTheCellsRead) {
  for (std::int32_t n : {2, 4, 6, 24, 26, 48, 50, 98, 100, 102, 150, 202, 500}) {
    SCOPED_TRACE(n);
    const small_schedule schedule(n);
    EXPECT_EQ(matrix_text(schedule.view(true)), matrix_text(schedule.view(false)));
  }
}

}  // namespace
