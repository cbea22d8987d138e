// A schedule in an array of its own, for report tests that need no 400 MB
// matrix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "solver/solver.h"

namespace test_support {

// A schedule of n competitors in an array of its own (stride n), filled by
// the closed form of the circle method: n meets a in round a; two others
// meet in the round r with 2r = a + b (mod n - 1).
struct small_schedule {
  std::int32_t n;
  std::vector<std::int32_t> cells;

  explicit small_schedule(std::int32_t count)
      : n(count), cells(static_cast<std::size_t>(count > 0 ? count * count : 0), 0) {
    if (n < 2) return;  // no rounds
    const std::int32_t m = n - 1;
    for (std::int32_t a = 1; a <= n; ++a) {
      for (std::int32_t b = 1; b <= n; ++b) {
        if (a == b) continue;
        std::int32_t round = a == n ? b : b == n ? a : (a + b) * (n / 2) % m;
        at(a, b) = round == 0 ? m : round;
      }
    }
  }
  std::int32_t& at(std::int32_t a, std::int32_t b) {
    return cells[static_cast<std::size_t>((a - 1) + n * (b - 1))];
  }
  solver::schedule_view view(bool is_circle = true) const {
    return {cells.data(), n, static_cast<std::size_t>(n > 0 ? n : 0), is_circle};
  }
};

}  // namespace test_support
