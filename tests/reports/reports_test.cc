// The bytes both reports take, as worked out from their layouts, against
// the reports the program's own solver and channels write.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "reports/reports.h"
#include "solver/solver.h"
#include "support/program_run.h"
#include "support/unit_output.h"

namespace {

constexpr std::int32_t kFileUnit = 7;

std::uint64_t written_report_bytes(std::int32_t n) {
  solver::solve_for(n);
  return test_support::written_to_file(
             kFileUnit, [n](std::int32_t unit) { reports::display_schedule(unit, n); })
      .size();
}

// Every even count up to 300 crosses the matrix's line of 24 cells, its
// rounds of two and three digits and its hidden cells; a few larger counts
// reach four digits. Negative counts have headings only.
TEST(ReportBytes, EqualTheReportsWritten) {
  std::vector<std::int32_t> counts = {-2, -2147483647 - 1, 1000, 1024, 2000};
  for (std::int32_t n = 0; n <= 300; n += 2) counts.push_back(n);
  for (const std::int32_t n : counts) {
    SCOPED_TRACE(n);
    EXPECT_EQ(reports::report_bytes(n), written_report_bytes(n));
  }
}

// The whole output of a typed 10000 (checked byte for byte by the capacity
// test) is the banner and prompt and the reports.
TEST(ReportBytes, AtCapacityWithTheBannerMakeTheWholeOutput) {
  constexpr std::uint64_t kWholeOutputFor10000 = 943'286'365;
  EXPECT_EQ(test_support::banner_and_prompt().size() + reports::report_bytes(solver::kCapacity),
            kWholeOutputFor10000);
}

}  // namespace
