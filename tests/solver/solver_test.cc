#include "solver/solver.h"

#include <gtest/gtest.h>

#include "solver/round_pairs.h"
#include "solver/solver_testing.h"

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using solver::kCapacity;
using solver::schedule_cell;
using solver::schedule_offset;

constexpr std::int32_t kLargestSweptCount = 300;
constexpr std::int32_t kLargestSweptOddCount = 41;
// Every this many columns of the full matrix are checked cell by cell.
constexpr std::int32_t kSampledColumnStride = 101;
constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();

using corner_rows = std::vector<std::vector<std::int32_t>>;

// The circle method's closed form, written out plainly as the oracle the
// matrix is checked against. For an even n, with m = n - 1: competitor n
// meets a in round a; a and b below n meet in the round r in 1..m with
// 2r = a + b (mod m), that is r = (a + b) * n/2 mod m (0 meaning m).
std::int32_t rounds_modulo(std::int64_t value, std::int32_t m) {
  const auto remainder = static_cast<std::int32_t>(((value % m) + m) % m);
  return remainder == 0 ? m : remainder;
}

std::int32_t circle_round(std::int32_t n, std::int32_t a, std::int32_t b) {
  if (a == b) return 0;
  if (a == n) return b;
  if (b == n) return a;
  return rounds_modulo((std::int64_t{a} + b) * (n / 2), n - 1);
}

// The competitor's opponent in the round: p with 2 * round = competitor + p.
std::int32_t circle_partner(std::int32_t n, std::int32_t round, std::int32_t competitor) {
  if (competitor == n) return round;
  if (competitor == round) return n;
  return rounds_modulo(2 * std::int64_t{round} - competitor, n - 1);
}

// Every pair (i, j) of the round, one at a time, from its runs.
template <typename Visit>
void visit_circle_round_pairs(std::int32_t n, std::int32_t round, Visit visit) {
  solver::visit_circle_round_runs(n, round,
                                  [&](std::int32_t first, std::int32_t last, std::int32_t sum) {
                                    for (std::int32_t i = first; i <= last; ++i) visit(i, sum - i);
                                  });
}

// Each case starts from a fresh, all-zero matrix of full size, whatever
// ran before it: the cases hold in any order.
class fresh_matrix_per_case : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override {
    solver::release_schedule();
    if (!solver::reserve_schedule(kCapacity)) std::abort();
  }
};

const bool fresh_matrix_registered = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new fresh_matrix_per_case);
  return true;
}();

// The storage is the solver's own; tests write into it to spoil a cell.
std::int32_t* matrix_start() { return const_cast<std::int32_t*>(solver::schedule_column(1)); }

std::int32_t& writable_cell(std::int32_t a, std::int32_t b) {
  return matrix_start()[schedule_offset(a, b)];
}

std::int32_t* column_end(std::int32_t columns) {
  return matrix_start() + schedule_offset(1, columns + 1);
}

// The columns worth looking at after a case for count n: the n columns of
// the corner, whole, and the one after it.
std::int32_t region_columns(std::int32_t n) {
  return n < kCapacity ? std::max(n + 1, 1) : kCapacity;
}

void zero_columns(std::int32_t columns) {
  std::memset(matrix_start(), 0, sizeof(std::int32_t) * schedule_offset(1, columns + 1));
}

// A run starts from an all-zero matrix; every case here must too. Zeroes
// the first `columns` columns, every row, when the case ends.
class zeroed_after_case {
 public:
  explicit zeroed_after_case(std::int32_t columns) : columns_(std::clamp(columns, 0, kCapacity)) {}
  ~zeroed_after_case() { zero_columns(columns_); }
  zeroed_after_case(const zeroed_after_case&) = delete;
  zeroed_after_case& operator=(const zeroed_after_case&) = delete;

 private:
  std::int32_t columns_;
};

// The checks visit up to 10^8 cells: the storage's start and side are taken
// once, not asked of the solver per cell. Taken after the solve, which may
// move the storage.
class cell_reader {
 public:
  cell_reader()
      : start_(matrix_start()), side_(static_cast<std::size_t>(solver::schedule_side())) {}
  std::int32_t operator()(std::int32_t a, std::int32_t b) const {
    return start_[static_cast<std::size_t>(a - 1) + side_ * static_cast<std::size_t>(b - 1)];
  }

 private:
  const std::int32_t* start_;
  std::size_t side_;
};

std::int64_t count_nonzero_cells(std::int32_t columns) {
  const std::int32_t* const end = column_end(columns);
  std::int64_t count = 0;
  for (const std::int32_t* cell = matrix_start(); cell != end; ++cell) {
    count += *cell != 0 ? 1 : 0;
  }
  return count;
}

std::int64_t count_nonzero_cells_anywhere() { return count_nonzero_cells(kCapacity); }

std::string cell_name(std::int32_t a, std::int32_t b) {
  return "cell (" + std::to_string(a) + ", " + std::to_string(b) + ")";
}

std::size_t square_cells(std::int32_t size) {
  return static_cast<std::size_t>(size) * static_cast<std::size_t>(size);
}

// The cells (1..size, 1..size), column by column.
std::vector<std::int32_t> snapshot_square(std::int32_t size) {
  std::vector<std::int32_t> cells;
  cells.reserve(square_cells(size));
  for (std::int32_t b = 1; b <= size; ++b) {
    const std::int32_t* const column = solver::schedule_column(b);
    cells.insert(cells.end(), column, column + size);
  }
  return cells;
}

std::int64_t nonzero_in(const std::vector<std::int32_t>& cells) {
  return std::count_if(cells.begin(), cells.end(), [](std::int32_t value) { return value != 0; });
}

// Compares the cells (1..size, 1..size) with `expected`, laid out as
// snapshot_square lays them out; whole columns at a time.
testing::AssertionResult square_equals(const std::vector<std::int32_t>& expected,
                                       std::int32_t size) {
  for (std::int32_t b = 1; b <= size; ++b) {
    const std::int32_t* const column = solver::schedule_column(b);
    const auto expected_column = expected.begin() + std::ptrdiff_t{size} * (b - 1);
    if (std::equal(column, column + size, expected_column)) continue;
    const auto [cell, wanted] = std::mismatch(column, column + size, expected_column);
    const auto a = static_cast<std::int32_t>(cell - column) + 1;
    return testing::AssertionFailure()
           << cell_name(a, b) << " holds " << *cell << ", expected " << *wanted;
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult corner_equals(const corner_rows& expected) {
  const auto size = static_cast<std::int32_t>(expected.size());
  for (std::int32_t a = 1; a <= size; ++a) {
    for (std::int32_t b = 1; b <= size; ++b) {
      const std::int32_t wanted =
          expected[static_cast<std::size_t>(a - 1)][static_cast<std::size_t>(b - 1)];
      if (schedule_cell(a, b) != wanted) {
        return testing::AssertionFailure()
               << cell_name(a, b) << " holds " << schedule_cell(a, b) << ", expected " << wanted;
      }
    }
  }
  return testing::AssertionSuccess();
}

// Walks the corner in square tiles so that a cell and its mirror both stay
// in cache even for the full matrix.
testing::AssertionResult corner_is_symmetric(std::int32_t n) {
  constexpr std::int32_t kTile = 64;
  const cell_reader cell;
  for (std::int32_t tile_b = 1; tile_b <= n; tile_b += kTile) {
    for (std::int32_t tile_a = 1; tile_a <= tile_b; tile_a += kTile) {
      for (std::int32_t b = tile_b; b < std::min(tile_b + kTile, n + 1); ++b) {
        for (std::int32_t a = tile_a; a < std::min(tile_a + kTile, b); ++a) {
          if (cell(a, b) != cell(b, a)) {
            return testing::AssertionFailure()
                   << cell_name(a, b) << " holds " << cell(a, b) << " but " << cell_name(b, a)
                   << " holds " << cell(b, a);
          }
        }
      }
    }
  }
  return testing::AssertionSuccess();
}

// Diagonal 0 and every round 1..n-1 exactly once in every column; with the
// symmetry, every row as well.
testing::AssertionResult columns_hold_each_round_once(std::int32_t n) {
  std::vector<std::int32_t> column_seen_in(static_cast<std::size_t>(n), 0);
  const cell_reader cell;
  for (std::int32_t b = 1; b <= n; ++b) {
    for (std::int32_t a = 1; a <= n; ++a) {
      const std::int32_t round = cell(a, b);
      if (a == b) {
        if (round != 0) {
          return testing::AssertionFailure()
                 << cell_name(a, b) << " on the diagonal holds " << round;
        }
        continue;
      }
      if (round < 1 || round > n - 1) {
        return testing::AssertionFailure() << cell_name(a, b) << " holds " << round << ", no round";
      }
      std::int32_t& seen_in = column_seen_in[static_cast<std::size_t>(round)];
      if (seen_in == b) {
        return testing::AssertionFailure()
               << "round " << round << " twice in column " << b << ", again at " << cell_name(a, b);
      }
      seen_in = b;
    }
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult fixed_competitor_meets_each_in_own_round(std::int32_t n) {
  for (std::int32_t a = 1; a < n; ++a) {
    if (schedule_cell(a, n) != a) {
      return testing::AssertionFailure() << cell_name(a, n) << " holds " << schedule_cell(a, n);
    }
  }
  return testing::AssertionSuccess();
}

// Every off-diagonal cell of the corner is nonzero (checked elsewhere), so
// this many nonzero cells in the region leaves none outside the corner.
testing::AssertionResult nothing_outside_corner(std::int32_t n, std::int32_t columns) {
  const std::int64_t corner_cells = std::int64_t{n} * (n - 1);
  const std::int64_t nonzero = count_nonzero_cells(columns);
  if (nonzero == corner_cells) return testing::AssertionSuccess();
  return testing::AssertionFailure() << nonzero << " nonzero cells in the first " << columns
                                     << " columns, the corner has " << corner_cells;
}

void expect_round_robin(std::int32_t n) {
  EXPECT_TRUE(corner_is_symmetric(n));
  EXPECT_TRUE(columns_hold_each_round_once(n));
  EXPECT_TRUE(fixed_competitor_meets_each_in_own_round(n));
  EXPECT_TRUE(nothing_outside_corner(n, region_columns(n)));
}

// Fills the matrix both ways and compares them: cell for cell over the
// corner and one more row and column, and by the count of nonzero cells
// over the whole of those columns.
void expect_fill_matches_rotation(std::int32_t n) {
  const std::int32_t size = region_columns(n);
  solver::solve_for(n);
  const std::vector<std::int32_t> filled = snapshot_square(size);
  const std::int64_t filled_nonzero = count_nonzero_cells(size);
  zero_columns(size);
  solver::solve_for_by_rotation(n);
  EXPECT_TRUE(square_equals(filled, size)) << "rotation against fill";
  EXPECT_EQ(count_nonzero_cells(size), filled_nonzero) << "rotation against fill";
}

testing::AssertionResult circle_functions_agree_with_matrix(std::int32_t n,
                                                            std::int32_t column_stride) {
  const cell_reader cell;
  for (std::int32_t b = 1; b <= n; b += column_stride) {
    for (std::int32_t a = 1; a <= n; ++a) {
      if (circle_round(n, a, b) != cell(a, b)) {
        return testing::AssertionFailure()
               << "circle_round gives " << circle_round(n, a, b) << " for " << cell_name(a, b)
               << " holding " << cell(a, b);
      }
      if (a == b) continue;
      const std::int32_t round = cell(a, b);
      if (circle_partner(n, round, b) != a) {
        return testing::AssertionFailure()
               << "circle_partner gives " << circle_partner(n, round, b) << " as the partner of "
               << b << " in round " << round << ", the matrix gives " << a;
      }
    }
  }
  return testing::AssertionSuccess();
}

// Each case zeroes only the columns it looks at; a cell written anywhere
// else survives all of them and shows up here.
void expect_no_cell_left_behind() {
  EXPECT_EQ(count_nonzero_cells_anywhere(), 0) << "cells outside every corner";
}

// --- Worked examples -------------------------------------------------------

struct line_up_case {
  std::int32_t n;
  corner_rows line_ups;  // one per round, table(1) to table(n)
};

TEST(SolverRotation, PairsOfEachLineUpMeetInItsRound) {
  const std::vector<line_up_case> cases = {
      {2, {{1, 2}}},
      {4, {{1, 2, 3, 4}, {2, 3, 1, 4}, {3, 1, 2, 4}}},
      {6,
       {{1, 2, 3, 4, 5, 6},
        {2, 3, 4, 5, 1, 6},
        {3, 4, 5, 1, 2, 6},
        {4, 5, 1, 2, 3, 6},
        {5, 1, 2, 3, 4, 6}}},
  };
  for (const line_up_case& c : cases) {
    SCOPED_TRACE("n = " + std::to_string(c.n));
    const zeroed_after_case cleanup(region_columns(c.n));
    solver::solve_for_by_rotation(c.n);
    for (std::size_t r = 0; r < c.line_ups.size(); ++r) {
      const auto round = static_cast<std::int32_t>(r + 1);
      const std::vector<std::int32_t>& line_up = c.line_ups[r];
      for (std::size_t i = 0; i < line_up.size() / 2; ++i) {
        const std::int32_t a = line_up[i];
        const std::int32_t b = line_up[line_up.size() - 1 - i];
        EXPECT_EQ(schedule_cell(a, b), round) << cell_name(a, b);
        EXPECT_EQ(schedule_cell(b, a), round) << cell_name(b, a);
      }
    }
    EXPECT_EQ(count_nonzero_cells(region_columns(c.n)), std::int64_t{c.n} * (c.n - 1));
  }
  expect_no_cell_left_behind();
}

struct corner_case {
  std::int32_t n;
  corner_rows corner;
};

const std::vector<corner_case>& worked_corners() {
  static const std::vector<corner_case> cases = {
      {2, {{0, 1}, {1, 0}}},
      {4, {{0, 3, 2, 1}, {3, 0, 1, 2}, {2, 1, 0, 3}, {1, 2, 3, 0}}},
      {6,
       {{0, 4, 2, 5, 3, 1},
        {4, 0, 5, 3, 1, 2},
        {2, 5, 0, 1, 4, 3},
        {5, 3, 1, 0, 2, 4},
        {3, 1, 4, 2, 0, 5},
        {1, 2, 3, 4, 5, 0}}},
      // Odd: the middle of each line-up sits out, pairs with an odd sum
      // never meet and pairs with an even sum meet twice, the later round
      // remaining.
      {5, {{0, 0, 4, 0, 1}, {0, 0, 0, 3, 2}, {4, 0, 0, 0, 3}, {0, 3, 0, 0, 4}, {1, 2, 3, 4, 0}}},
  };
  return cases;
}

std::int64_t nonzero_in(const corner_rows& corner) {
  std::int64_t count = 0;
  for (const auto& row : corner) {
    count += std::count_if(row.begin(), row.end(), [](std::int32_t value) { return value != 0; });
  }
  return count;
}

TEST(SolverWorkedExamples, CornersByRotationAndBySolve) {
  for (const corner_case& c : worked_corners()) {
    for (const bool by_rotation : {true, false}) {
      SCOPED_TRACE("n = " + std::to_string(c.n) + (by_rotation ? " by rotation" : " by solve_for"));
      const zeroed_after_case cleanup(region_columns(c.n));
      if (by_rotation) {
        solver::solve_for_by_rotation(c.n);
      } else {
        solver::solve_for(c.n);
      }
      EXPECT_TRUE(corner_equals(c.corner));
      EXPECT_EQ(count_nonzero_cells(region_columns(c.n)), nonzero_in(c.corner));
    }
  }
  expect_no_cell_left_behind();
}

TEST(SolverWorkedExamples, CountsWithoutRoundsWriteNothing) {
  const std::vector<std::int32_t> counts = {
      1, 0, -1, -2, -10000, kInt32Min, kCapacity + 1, kCapacity + 2, kInt32Max};
  for (const std::int32_t n : counts) {
    SCOPED_TRACE("n = " + std::to_string(n));
    const zeroed_after_case cleanup(region_columns(n));
    solver::solve_for(n);
    solver::solve_for_by_rotation(n);
    EXPECT_EQ(count_nonzero_cells(region_columns(n)), 0);
  }
  expect_no_cell_left_behind();
}

// --- Even counts -----------------------------------------------------------

TEST(SolverEvenCounts, EveryCountUpToSweepLimitIsARoundRobin) {
  for (std::int32_t n = 2; n <= kLargestSweptCount; n += 2) {
    SCOPED_TRACE("n = " + std::to_string(n));
    const zeroed_after_case cleanup(region_columns(n));
    solver::solve_for(n);
    expect_round_robin(n);
    EXPECT_TRUE(solver::schedule_is_circle(n));
    EXPECT_TRUE(circle_functions_agree_with_matrix(n, 1));
  }
  expect_no_cell_left_behind();
}

TEST(SolverEvenCounts, FillEqualsRotationUpToSweepLimit) {
  for (std::int32_t n = 2; n <= kLargestSweptCount; n += 2) {
    SCOPED_TRACE("n = " + std::to_string(n));
    const zeroed_after_case cleanup(region_columns(n));
    expect_fill_matches_rotation(n);
  }
  expect_no_cell_left_behind();
}

TEST(SolverEvenCounts, FullCapacityIsARoundRobin) {
  const zeroed_after_case cleanup(kCapacity);
  solver::solve_for(kCapacity);
  expect_round_robin(kCapacity);
  EXPECT_TRUE(solver::schedule_is_circle(kCapacity));
  EXPECT_TRUE(circle_functions_agree_with_matrix(kCapacity, kSampledColumnStride));
}

TEST(SolverEvenCounts, FullCapacityFillEqualsRotation) {
  const zeroed_after_case cleanup(kCapacity);
  expect_fill_matches_rotation(kCapacity);
}

// --- Odd counts ------------------------------------------------------------

// What the rotation leaves for an odd n: the fixed competitor meets a in
// round a; two moving competitors meet in both rounds r with 2r = a + b
// (mod the even n - 1) when a + b is even, the later one remaining, and
// never when a + b is odd.
std::int32_t odd_count_cell(std::int32_t n, std::int32_t a, std::int32_t b) {
  if (a > n || b > n || a == b) return 0;
  if (a == n) return b;
  if (b == n) return a;
  const std::int32_t m = n - 1;
  for (std::int32_t round = m; round >= 1; --round) {
    if ((2 * round - a - b) % m == 0) return round;
  }
  return 0;
}

std::vector<std::int32_t> odd_count_square(std::int32_t n, std::int32_t size) {
  std::vector<std::int32_t> cells;
  cells.reserve(square_cells(size));
  for (std::int32_t b = 1; b <= size; ++b) {
    for (std::int32_t a = 1; a <= size; ++a) {
      cells.push_back(odd_count_cell(n, a, b));
    }
  }
  return cells;
}

TEST(SolverOddCounts, FollowTheRotation) {
  for (std::int32_t n = 3; n <= kLargestSweptOddCount; n += 2) {
    SCOPED_TRACE("n = " + std::to_string(n));
    const std::int32_t size = region_columns(n);
    const zeroed_after_case cleanup(size);
    solver::solve_for(n);
    const std::vector<std::int32_t> expected = odd_count_square(n, size);
    EXPECT_TRUE(square_equals(expected, size));
    EXPECT_EQ(count_nonzero_cells(size), nonzero_in(expected));
    EXPECT_FALSE(solver::schedule_is_circle(n));
    EXPECT_FALSE(solver::schedule_is_circle(n - 1));
    expect_fill_matches_rotation(n);
  }
  expect_no_cell_left_behind();
}

// --- Closed form -------------------------------------------------------------

struct round_case {
  std::int32_t n;
  std::int32_t a;
  std::int32_t b;
  std::int32_t round;
};

TEST(SolverClosedForm, CircleRound) {
  const std::vector<round_case> cases = {
      {2, 1, 2, 1},
      {2, 2, 1, 1},
      {6, 1, 2, 4},
      {6, 2, 1, 4},
      {6, 6, 3, 3},
      {6, 3, 6, 3},
      {6, 4, 4, 0},
      {6, 2, 3, 5},
      {kCapacity, 1, 2, 5001},
      {kCapacity, 9999, 9998, 4999},
      {kCapacity, 10000, 9999, 9999},
      {kCapacity, 10000, 10000, 0},
  };
  for (const round_case& c : cases) {
    SCOPED_TRACE("n = " + std::to_string(c.n) + ", " + cell_name(c.a, c.b));
    EXPECT_EQ(circle_round(c.n, c.a, c.b), c.round);
  }
}

struct partner_case {
  std::int32_t n;
  std::int32_t round;
  std::int32_t competitor;
  std::int32_t partner;
};

TEST(SolverClosedForm, CirclePartner) {
  const std::vector<partner_case> cases = {
      {2, 1, 1, 2},
      {2, 1, 2, 1},
      {6, 1, 6, 1},
      {6, 3, 3, 6},
      {6, 3, 4, 2},
      {6, 5, 1, 4},
      {6, 4, 5, 3},
      {kCapacity, 4999, 9999, 9998},
      {kCapacity, 1, 9999, 2},
      {kCapacity, 9999, kCapacity, 9999},
  };
  for (const partner_case& c : cases) {
    SCOPED_TRACE("n = " + std::to_string(c.n) + ", round " + std::to_string(c.round) +
                 ", competitor " + std::to_string(c.competitor));
    EXPECT_EQ(circle_partner(c.n, c.round, c.competitor), c.partner);
  }
}

struct corruption_case {
  std::int32_t n;
  std::int32_t a;
  std::int32_t b;
  std::int32_t value;
  bool still_circle;
};

TEST(SolverClosedForm, ScheduleIsCircleNoticesOneWrongCell) {
  const std::vector<corruption_case> cases = {
      {2, 1, 1, 1, false},                            // diagonal
      {2, 2, 1, 0, false},                            // a meeting lost
      {6, 2, 5, 2, false},                            // another round
      {6, 6, 6, 5, false},                            // last diagonal cell
      {6, 3, 6, 4, false},                            // the fixed competitor's column
      {6, 6, 3, 4, false},                            // the fixed competitor's row
      {100, 100, 99, 98, false},                      // last column, last moving row
      {100, 57, 13, -1, false},  {6, 7, 1, 9, true},  // outside the corner
      {6, 1, 7, 9, true},
  };
  for (const corruption_case& c : cases) {
    SCOPED_TRACE("n = " + std::to_string(c.n) + ", " + cell_name(c.a, c.b));
    const zeroed_after_case cleanup(region_columns(c.n));
    solver::solve_for(c.n);
    ASSERT_TRUE(solver::schedule_is_circle(c.n));
    writable_cell(c.a, c.b) = c.value;
    EXPECT_EQ(solver::schedule_is_circle(c.n), c.still_circle);
  }
}

TEST(SolverClosedForm, ScheduleIsCircleOnlyForFittingEvenCounts) {
  const zeroed_after_case cleanup(kCapacity);
  solver::solve_for(kCapacity);
  const std::vector<std::int32_t> counts = {kInt32Min, -2, 0, 1, 3, 9999, kCapacity + 2, kInt32Max};
  for (const std::int32_t n : counts) {
    SCOPED_TRACE("n = " + std::to_string(n));
    EXPECT_FALSE(solver::schedule_is_circle(n));
  }
  // The corner of a larger schedule is no schedule of its own.
  EXPECT_FALSE(solver::schedule_is_circle(kCapacity - 2));
  EXPECT_TRUE(solver::schedule_is_circle(kCapacity));
}

TEST(SolverClosedForm, NoOddCountIsACircleSchedule) {
  for (const std::int32_t n : {3, 5, 7, 101}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    const zeroed_after_case cleanup(region_columns(n));
    // Whatever the formula gives for an odd count, it is no schedule.
    for (std::int32_t b = 1; b <= n; ++b) {
      for (std::int32_t a = 1; a <= n; ++a) {
        writable_cell(a, b) = circle_round(n, a, b);
      }
    }
    EXPECT_FALSE(solver::schedule_is_circle(n));
  }
}

TEST(SolverClosedForm, EmptyMatrixIsNoSchedule) {
  for (const std::int32_t n : {2, 4, 100, kCapacity}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    EXPECT_FALSE(solver::schedule_is_circle(n));
  }
}

}  // namespace

namespace {

// The pairs of a round straight from the closed form are exactly those a
// scan of the solved matrix finds, in the same order.
TEST(SolverRoundPairs, VisitedPairsEqualTheScanOfTheMatrix) {
  for (std::int32_t n = 2; n <= 64; n += 2) {
    SCOPED_TRACE("n = " + std::to_string(n));
    std::memset(matrix_start(), 0,
                sizeof(std::int32_t) * kCapacity * static_cast<std::size_t>(n + 1));
    solver::solve_for(n);
    for (std::int32_t round = 1; round < n; ++round) {
      std::vector<std::pair<std::int32_t, std::int32_t>> scanned;
      for (std::int32_t i = 1; i <= n; ++i) {
        for (std::int32_t j = i; j <= n; ++j) {
          if (schedule_cell(i, j) == round) scanned.emplace_back(i, j);
        }
      }
      std::vector<std::pair<std::int32_t, std::int32_t>> visited;
      visit_circle_round_pairs(
          n, round, [&visited](std::int32_t i, std::int32_t j) { visited.emplace_back(i, j); });
      EXPECT_EQ(visited, scanned) << "round " << round;
    }
  }
  std::memset(matrix_start(), 0, sizeof(std::int32_t) * kCapacity * 65);
}

}  // namespace

namespace {

// The shown cells of every row against a scan of the matrix that solve_for
// filled, for limits from one (the diagonal alone) past every round.
TEST(SolverCircleRows, CellsBelowALimitEqualTheScanOfTheMatrix) {
  for (std::int32_t n : {2, 4, 6, 8, 50, 100, 102, 198, 200, 202, 250, 1000}) {
    solver::solve_for(n);
    for (std::int32_t limit : {1, 2, 3, 50, 99, 100, 101, n / 2, n / 2 + 1, n, n + 5}) {
      for (std::int32_t i = 1; i <= n; ++i) {
        SCOPED_TRACE("n = " + std::to_string(n) + ", limit " + std::to_string(limit) + ", row " +
                     std::to_string(i));
        std::vector<std::pair<std::int32_t, std::int32_t>> scanned;
        for (std::int32_t j = 1; j <= n; ++j) {
          if (schedule_cell(i, j) < limit) scanned.emplace_back(j, schedule_cell(i, j));
        }
        std::vector<solver::row_cell> found(static_cast<std::size_t>(limit) + 1);
        found.resize(solver::circle_row_cells_below(n, i, limit, found.data()));
        std::vector<std::pair<std::int32_t, std::int32_t>> listed;
        for (const solver::row_cell& cell : found) listed.emplace_back(cell.column, cell.value);
        ASSERT_EQ(listed, scanned);
      }
    }
  }
}

}  // namespace

namespace {

// The storage is had for the count at hand: a small count takes a small
// matrix, and a larger one later grows it without moving a cell.
TEST(SolverStorage, SizedForTheCountAndGrownKeepingItsCells) {
  solver::release_schedule();
  EXPECT_EQ(solver::schedule_side(), 0);
  solver::solve_for(8);
  EXPECT_EQ(solver::schedule_side(), 8);
  EXPECT_TRUE(solver::schedule_is_circle(8));
  const std::vector<std::int32_t> small = snapshot_square(8);

  ASSERT_TRUE(solver::reserve_schedule(20));
  EXPECT_EQ(solver::schedule_side(), 20);
  EXPECT_TRUE(square_equals(small, 8));
  EXPECT_EQ(count_nonzero_cells(20), nonzero_in(small)) << "new cells are zero";
  EXPECT_TRUE(solver::view_of_schedule(8).is_circle);

  EXPECT_TRUE(solver::reserve_schedule(10)) << "a smaller count fits as it is";
  EXPECT_EQ(solver::schedule_side(), 20);
  EXPECT_FALSE(solver::reserve_schedule(kCapacity + 1));
  EXPECT_EQ(solver::schedule_side(), 20);
}

TEST(SolverStorage, CountsBelowTwoNeedNoStorage) {
  solver::release_schedule();
  for (const std::int32_t n : {1, 0, -1, kInt32Min}) {
    EXPECT_TRUE(solver::reserve_schedule(n)) << "count " << n;
    solver::solve_for(n);
    EXPECT_EQ(solver::schedule_side(), 0) << "count " << n;
  }
}

}  // namespace
