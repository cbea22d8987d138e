// The pairs of one round of the circle schedule, straight from its closed
// form, in the order the round table lists them.
#pragma once

#include <cstdint>

namespace solver {

// Calls visit(i, j) for every pair of round `round` (1 to n - 1) of the
// circle schedule for an even n >= 2, in increasing order of the smaller
// number i, with i < j. Competitors below n meet when i + j = 2 * round
// (mod n - 1); the one for whom i = round (mod n - 1) meets n. As i rises
// by one its partner falls by one, so no division is needed.
template <typename Visit>
void visit_circle_round_pairs(std::int32_t n, std::int32_t round, Visit visit) {
  const std::int32_t moving = n - 1;
  std::int32_t partner = 2 * round - 1;  // the partner of competitor 1
  if (partner > moving) partner -= moving;
  for (std::int32_t i = 1; i <= moving; ++i) {
    const std::int32_t j = i == round ? n : partner;
    if (j > i) visit(i, j);
    partner = partner == 1 ? moving : partner - 1;
  }
}

}  // namespace solver
