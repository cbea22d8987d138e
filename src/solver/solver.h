// The round-robin solver and the schedule matrix it fills.
//
// `schedule` holds, for two competitors a and b, the round in which they
// meet. Its storage is had once the count is known, sized for it (a count
// of 8 needs 256 bytes, the capacity 400 MB), starts out all zero and is
// filled by solve_for. The first index varies fastest, so column b (cells
// (1..side, b)) is one contiguous run; the matrix is symmetric, so column i
// reads the same as row i.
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

// Makes room for the n x n matrix of a count n (2 <= n <= kCapacity): new
// cells are zero, cells already there keep their values. False when the
// memory cannot be had, a container's limit included (memory_room.h), with
// `held_bytes` that the run will hold in memory besides the matrix (its
// reports on memory-backed storage), or n is above kCapacity (nothing
// changes then); true at once for a count the storage already holds, and
// for counts below 2.
bool reserve_schedule(std::int32_t n, std::uint64_t held_bytes = 0);

// The side of the storage: cells (a, b) with 1 <= a, b <= it exist. 0
// before the first reserve.
std::int32_t schedule_side();

// Offset of cell (a, b) from the start of the storage; 1 <= a, b <= side.
inline std::size_t schedule_offset(std::int32_t a, std::int32_t b) {
  return static_cast<std::size_t>(a - 1) +
         static_cast<std::size_t>(schedule_side()) * static_cast<std::size_t>(b - 1);
}

// The side contiguous cells (1..side, b) of column b, 1 <= b <= side.
const std::int32_t* schedule_column(std::int32_t b);

// The round in which competitors a and b meet, 0 if none is recorded;
// 1 <= a, b <= side.
inline std::int32_t schedule_cell(std::int32_t a, std::int32_t b) {
  return schedule_column(b)[a - 1];
}

// Fills the n x n corner of the matrix with the schedule for n competitors,
// exactly as solve_for_by_rotation does: even n by the closed form, column
// by column; odd n by the rotation itself. Both make room for n first.
// Counts below 2 and counts above kCapacity write nothing (the latter would
// not fit; the driver refuses them before solving), nor does a count whose
// storage cannot be had (the driver reserves it first). Clears nothing.
void solve_for(std::int32_t n);

// The circle method round by round: competitor n stays in the last place of
// the line-up while 1..n-1 shift one place to the front each round, and
// position i meets position n + 1 - i. Works on the solver's own line-up.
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

// The matrix's n x n corner, n from 0 to the storage's side. It is the
// circle schedule when the last solve_for that wrote anything was for this
// even n.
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

}  // namespace solver
