// The round-robin solver and the schedule matrix it fills.
//
// `schedule` holds, for two competitors a and b, the round in which they
// meet. It lives in static storage for the whole run, starts out all zero and
// is filled once by solve_for. The first index varies fastest, so column b
// (cells (1..n, b)) is one contiguous run; the matrix is symmetric, so column
// i reads the same as row i.
//
// Two ways to the same matrix are kept side by side: the round-by-round
// rotation (the definition) and the closed form of the circle method, which
// fills the matrix in memory order without a division per cell and is what
// solve_for uses for even counts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace solver {

// Largest competitor count the matrix holds.
inline constexpr std::int32_t kCapacity = 10000;

inline constexpr std::size_t kScheduleCells =
    static_cast<std::size_t>(kCapacity) * static_cast<std::size_t>(kCapacity);

struct block1_storage {
  // Cell (a, b), both from 1, is element (a - 1) + kCapacity * (b - 1).
  std::int32_t schedule[kScheduleCells];
};

extern block1_storage block1;

// Offset of cell (a, b) from the start of the matrix; 1 <= a, b <= kCapacity.
constexpr std::size_t schedule_offset(std::int32_t a, std::int32_t b) {
  return static_cast<std::size_t>(a - 1) +
         static_cast<std::size_t>(kCapacity) * static_cast<std::size_t>(b - 1);
}

// The round in which competitors a and b meet, 0 if none is recorded.
inline std::int32_t schedule_cell(std::int32_t a, std::int32_t b) {
  return block1.schedule[schedule_offset(a, b)];
}

// The kCapacity contiguous cells (1..kCapacity, b) of column b.
inline const std::int32_t* schedule_column(std::int32_t b) {
  return block1.schedule + schedule_offset(1, b);
}

// Fills the n x n corner of the matrix with the schedule for n competitors,
// exactly as solve_for_by_rotation does: even n by the closed form, column
// by column; odd n by the rotation itself. Counts below 2 and counts above
// kCapacity write nothing (the latter would not fit; the driver refuses them
// before solving). Clears nothing.
void solve_for(std::int32_t n);

// The circle method round by round: competitor n stays in the last place of
// the line-up while 1..n-1 shift one place to the front each round, and
// position i meets position n + 1 - i. Works on the solver's own `table`.
// Writes nothing for n <= 1 or n > kCapacity.
void solve_for_by_rotation(std::int32_t n);

// What the reports read: the cells of an n x n corner, and whether they are
// the circle schedule for n (whose rows and pairs then follow from its
// closed form). Cell (a, b), both from 1,
// is cells[(a - 1) + stride * (b - 1)], so a view may also lie over a small
// array of a test.
struct schedule_view {
  const std::int32_t* cells = nullptr;
  std::int32_t n = 0;
  std::size_t stride = 0;
  bool is_circle = false;

  std::int32_t cell(std::int32_t a, std::int32_t b) const {
    return cells[static_cast<std::size_t>(a - 1) + stride * static_cast<std::size_t>(b - 1)];
  }
};

// The matrix's n x n corner, n from 0 to kCapacity. It is the circle
// schedule when the last solve_for that wrote anything was for this even n.
schedule_view view_of_schedule(std::int32_t n);

// A cell of a row: its column and its value.
struct row_cell {
  std::int32_t column;
  std::int32_t value;
};

// The cells of row i (1 <= i <= n) of the circle schedule for an even n,
// 2 <= n <= kCapacity, whose value is below `limit` (1 <= limit), the
// diagonal's 0 among them, in increasing column order; returns how many.
// `out` needs room for limit + 1 cells. From the closed form, without
// reading the matrix: in round r, i meets the one j with i + j = 2r
// (mod n - 1), or n when i = r.
std::size_t circle_row_cells_below(std::int32_t n, std::int32_t i, std::int32_t limit,
                                   row_cell* out);

// True exactly when n is even, 2 <= n <= kCapacity, and the n x n corner of
// the matrix (diagonal included) equals the closed-form schedule for n. The
// program itself goes by what solve_for reports (view_of_schedule); this
// full check is the tests' independent witness of it.
bool schedule_is_circle(std::int32_t n);

}  // namespace solver
