// The round table report: every round with the pairs who meet in it.
#pragma once

#include <cstdint>

namespace reports {

// `is_circle` says that the n x n corner holds the circle schedule, whose
// pairs follow from its closed form; any other content is scanned.
void write_round_table(std::int32_t unit, std::int32_t n, bool is_circle);

}  // namespace reports
