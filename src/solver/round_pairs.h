// The pairs of one round of the circle schedule, straight from its closed
// form, in the order the round table lists them.
#pragma once

#include <cstdint>

namespace solver {

// visit_circle_round_runs calls run(first, last, sum) for each run of pairs
// (i, sum - i), i from first to last: every pair (i, j) of round `round`
// (1 to n - 1) of the circle schedule for an even n from 2 to kCapacity, in increasing order of
// the smaller number i, with i < j. Competitors below n meet when
// i + j = 2 * round (mod n - 1); the one for whom i = round (mod n - 1)
// meets n. As i rises by one its partner falls by one, wrapping from 1 to
// n - 1 once: two runs in which i + j is fixed. In each, the pairs are the
// i below half the sum; the one i at exactly half would meet itself, and
// that is competitor `round`, who meets n instead.
template <typename Run>
void visit_circle_round_runs(std::int32_t n, std::int32_t round, Run run) {
  const std::int32_t moving = n - 1;
  std::int32_t partner_of_one = 2 * round - 1;
  if (partner_of_one > moving) partner_of_one -= moving;
  const auto visit_sum = [&](std::int32_t first, std::int32_t sum) {
    const std::int32_t last = (sum - 1) / 2;  // the largest i with 2i < sum
    if (last >= first) run(first, last, sum);
    const std::int32_t half = sum / 2;
    if (sum % 2 == 0 && half >= first) run(half, half, half + n);
  };
  visit_sum(1, partner_of_one + 1);
  visit_sum(partner_of_one + 1, moving + partner_of_one + 1);
}

}  // namespace solver
