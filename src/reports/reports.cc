#include "reports/reports.h"

#include "reports/matrix_report.h"
#include "reports/round_table.h"
#include "solver/solver.h"

namespace reports {

void display_schedule(std::int32_t unit, std::int32_t n) {
  // Nothing outside the matrix is ever read; the driver refuses larger
  // counts before solving.
  if (n > solver::kCapacity) return;
  // One pass over the matrix tells whether it is the solver's circle
  // schedule (always, from the driver). Both reports then read it the fast
  // way: rows as contiguous columns, pairs from the closed form.
  const bool is_circle = solver::schedule_is_circle(n);
  write_schedule_matrix(unit, n, is_circle);
  write_round_table(unit, n, is_circle);
}

}  // namespace reports
