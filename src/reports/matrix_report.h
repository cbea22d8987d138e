// The schedule matrix report: the round of every two competitors as a
// square table with a header row, a rule row and one row per competitor.
#pragma once

#include <cstdint>

#include "solver/solver.h"

namespace reports {

void write_schedule_matrix(std::int32_t unit, solver::schedule_view schedule);

}  // namespace reports
