// The schedule matrix report: the round of every two competitors as a
// square table with a header row, a rule row and one row per competitor.
#pragma once

#include <cstdint>

#include "solver/solver.h"

namespace reports {

void write_schedule_matrix(std::int32_t unit, solver::schedule_view schedule);

// The bytes write_schedule_matrix writes for a schedule of n competitors,
// from its layouts alone.
std::uint64_t schedule_matrix_bytes(std::int32_t n);

}  // namespace reports
