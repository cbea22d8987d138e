// The round table report: every round with the pairs who meet in it.
#pragma once

#include <cstdint>

namespace reports {

void write_round_table(std::int32_t unit, std::int32_t n);

}  // namespace reports
