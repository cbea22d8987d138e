// The schedule matrix report: the round of every two competitors as a
// square table with a header row, a rule row and one row per competitor.
#pragma once

#include <cstdint>

namespace reports {

// `symmetric` says that cell (i, j) equals cell (j, i) throughout the n x n
// corner, so that row i can be read as the contiguous column i.
void write_schedule_matrix(std::int32_t unit, std::int32_t n, bool symmetric);

}  // namespace reports
