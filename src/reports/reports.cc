#include "reports/reports.h"

#include "reports/matrix_report.h"
#include "reports/round_table.h"
#include "solver/solver.h"

namespace reports {

void display_schedule(std::int32_t unit, std::int32_t n) {
  // Nothing outside the matrix is ever read; the driver refuses larger
  // counts before solving.
  if (n > solver::kCapacity) return;
  const solver::schedule_view schedule = solver::view_of_schedule(n);
  write_schedule_matrix(unit, schedule);
  write_round_table(unit, schedule);
}

std::uint64_t report_bytes(std::int32_t n) {
  return schedule_matrix_bytes(n) + round_table_bytes(n);
}

}  // namespace reports
