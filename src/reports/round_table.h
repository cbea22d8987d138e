// The round table report: every round with the pairs who meet in it.
#pragma once

#include <cstdint>

#include "solver/solver.h"

namespace reports {

// The circle schedule's pairs follow from its closed form; any other
// content is scanned.
void write_round_table(std::int32_t unit, solver::schedule_view schedule);

// The bytes write_round_table writes for the circle schedule of an even
// count n (0 and negative counts included: no rounds), from its lines'
// make-up alone.
std::uint64_t round_table_bytes(std::int32_t n);

}  // namespace reports
