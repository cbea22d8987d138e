#include "solver/solver.h"
#include "solver/solver_testing.h"

#include "solver/matrix_storage.h"
#include "solver/memory_room.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace solver {

namespace {

constexpr std::size_t kWordBits = 64;

// Everything the solver keeps from one call to the next, in one place.
struct solver_state {
  // The matrix: side x side cells, column by column, zero at start
  // (matrix_storage.h), made for this count and no other.
  std::int32_t* cells = nullptr;
  std::int32_t side = 0;
  // The count whose circle schedule the corner holds, as the last solve
  // that wrote anything left it; 0 when that solve was for an odd count.
  std::int32_t circle_count = 0;
  // The line-up of the round being built: entry i (from 1) is the
  // competitor at position i. Nothing reads it once the solve is over.
  std::int32_t line_up[kCapacity] = {};
  // A row's cells below a limit, as circle_row_cells_below finds them: a
  // bitmap of their columns and the value of each, read back in order.
  std::uint64_t marked_columns[kCapacity / kWordBits + 1] = {};
  std::int32_t value_of_column[kCapacity + 1] = {};
  // One column of the closed form, which schedule_is_circle compares.
  std::int32_t expected_column[kCapacity] = {};
};

// Zero-filled storage: the arrays cost nothing in the program file.
constinit solver_state state;

std::size_t cells_of_square(std::int32_t n) {
  return static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
}

std::int32_t& line_up_at(std::int32_t position) { return state.line_up[position - 1]; }

bool count_fits(std::int32_t n) { return n >= 2 && n <= kCapacity; }

bool is_even(std::int32_t n) { return n % 2 == 0; }

void note_solved(std::int32_t n) { state.circle_count = is_even(n) ? n : 0; }

void store_meeting(std::int32_t a, std::int32_t b, std::int32_t round) {
  state.cells[schedule_offset(a, b)] = round;
  state.cells[schedule_offset(b, a)] = round;
}

// In the closed-form schedule for an even n = m + 1, a and b (a != b) meet
// in round s * (n/2) mod m, s = a + b. Since 2 * (n/2) = m + 1 that is s/2
// for an even s and (s + m)/2 for an odd one (m is odd, so s + m is even
// then): the "half" of s, which lies in 1..3m/2 since s <= 2m, and is
// reduced once into 1..m (m standing for 0). Both steps are branch-free,
// so that a block of cells becomes a few vector instructions.
std::int32_t half_of_sum(std::int32_t s, std::int32_t m) { return (s + (-(s & 1) & m)) >> 1; }

// A value in 1..2m brought into 1..m: m less where it lies above m, by a
// mask rather than a choice, which a vector lane does in three steps.
std::int32_t wrapped_once(std::int32_t value, std::int32_t m) {
  return value - (m & -static_cast<std::int32_t>(value > m));
}

std::int32_t round_of_half(std::int32_t half, std::int32_t m) { return wrapped_once(half, m); }

// Cells per block of the fill. A loop of a fixed count that is a multiple
// of every vector width in use is one that even the cheapest vectoriser
// settings take (g++ at -O2 refuses any loop that would need a scalar
// remainder); 8 cells are two 16-byte vectors or one 32-byte one. Being
// even, it also keeps the parity of s the same from a block to the next.
constexpr std::int32_t kCellsPerBlock = 8;

// Writes column b (1 <= b <= n) of the closed-form schedule for an even n,
// rows 1 to n, into cells[0..n-1]; 0 on the diagonal. Rows go by blocks
// starting at a = 1 + 8k: s there has the parity of 1 + lane + b, so the
// half of s is 4k plus the half of 1 + lane + b, worked out once per column.
// The few rows after the last whole block go one by one. The one generator
// behind both the fill and the check.
void write_circle_column(std::int32_t n, std::int32_t b, std::int32_t* cells) {
  const std::int32_t m = n - 1;
  if (b == n) {
    // The fixed competitor meets competitor a in round a.
    for (std::int32_t a = 1; a <= m; ++a) cells[a - 1] = a;
    cells[n - 1] = 0;
    return;
  }
  std::int32_t first_block_halves[kCellsPerBlock];
  for (std::int32_t lane = 0; lane < kCellsPerBlock; ++lane) {
    first_block_halves[lane] = half_of_sum(1 + lane + b, m);
  }
  std::int32_t a = 1;
  for (; m - a + 1 >= kCellsPerBlock; a += kCellsPerBlock) {
    std::int32_t* block = cells + (a - 1);
    const std::int32_t halves_past_first_block = (a - 1) / 2;
    for (std::int32_t lane = 0; lane < kCellsPerBlock; ++lane) {
      block[lane] = round_of_half(halves_past_first_block + first_block_halves[lane], m);
    }
  }
  for (; a <= m; ++a) cells[a - 1] = round_of_half(half_of_sum(a + b, m), m);
  cells[b - 1] = 0;
  cells[n - 1] = b;
}

std::int32_t* column_for_writing(std::int32_t b) { return state.cells + schedule_offset(1, b); }

void fill_by_closed_form(std::int32_t n) {
  for (std::int32_t b = 1; b <= n; ++b) {
    // The diagonal gets its 0 stored again; no path ever stores more there.
    write_circle_column(n, b, column_for_writing(b));
  }
}

// The room check counts in 64 bits whatever the target's size_t.
std::uint64_t matrix_bytes_of(std::int32_t n) {
  const auto side = static_cast<std::uint64_t>(n);
  return side * side * sizeof(std::int32_t);
}

}  // namespace

bool reserve_schedule(std::int32_t n, std::uint64_t held_bytes) {
  // Below two competitors there is no round, and no cell is ever read.
  if (n < 2 || n <= state.side) return true;
  if (n > kCapacity) return false;
  if (!memory_room_allows(matrix_bytes_of(n), held_bytes)) return false;
  std::int32_t* const grown = allocate_zeroed_cells(cells_of_square(n));
  if (grown == nullptr) return false;
  // The cells of the smaller matrix keep their places (a, b).
  for (std::int32_t b = 1; b <= state.side; ++b) {
    std::memcpy(grown + static_cast<std::size_t>(n) * static_cast<std::size_t>(b - 1),
                schedule_column(b), static_cast<std::size_t>(state.side) * sizeof(std::int32_t));
  }
  free_cells(state.cells, cells_of_square(state.side));
  state.cells = grown;
  state.side = n;
  return true;
}

std::int32_t schedule_side() { return state.side; }

void release_schedule() {
  free_cells(state.cells, cells_of_square(state.side));
  state.cells = nullptr;
  state.side = 0;
  state.circle_count = 0;
}

const std::int32_t* schedule_column(std::int32_t b) { return state.cells + schedule_offset(1, b); }

void solve_for_by_rotation(std::int32_t n) {
  // No round for n <= 1, no room above kCapacity or without the memory.
  if (!count_fits(n) || !reserve_schedule(n)) return;
  const std::int32_t moving = n - 1;
  std::int32_t offset = 0;
  for (std::int32_t round = 1; round <= moving; ++round) {
    line_up_at(n) = n;
    for (std::int32_t position = 1; position <= moving; ++position) {
      const std::int32_t place = (offset + position) % moving;
      line_up_at(position) = place == 0 ? moving : place;
    }
    ++offset;
    for (std::int32_t position = 1; position <= n / 2; ++position) {
      store_meeting(line_up_at(position), line_up_at(n + 1 - position), round);
    }
  }
  note_solved(n);
}

void solve_for(std::int32_t n) {
  if (!count_fits(n) || !reserve_schedule(n)) return;
  if (is_even(n)) {
    fill_by_closed_form(n);
    note_solved(n);
  } else {
    // Not a round robin; only the rotation says exactly what lands where.
    solve_for_by_rotation(n);
  }
}

namespace {

// Hands out the cells of a row in increasing column order, putting the
// diagonal's 0 in its place among them.
class row_cell_list {
 public:
  row_cell_list(row_cell* out, std::int32_t diagonal) : out_(out), diagonal_(diagonal) {}

  void add(std::int32_t column, std::int32_t value) {
    if (column >= diagonal_) add_diagonal();
    if (column != diagonal_) out_[count_++] = {column, value};
  }

  // Adds the diagonal if no column past it came; returns how many cells.
  std::size_t close() {
    if (!diagonal_added_) add_diagonal();
    return count_;
  }

 private:
  void add_diagonal() {
    if (diagonal_added_) return;
    out_[count_++] = {diagonal_, 0};
    diagonal_added_ = true;
  }

  row_cell* out_;
  std::int32_t diagonal_;
  bool diagonal_added_ = false;
  std::size_t count_ = 0;
};

// Adds the cells of rounds `first` to `last` of row i, whose columns go
// up by 2 from `column`.
void add_rising_columns(row_cell_list& list, std::int32_t first, std::int32_t last,
                        std::int32_t column) {
  for (std::int32_t round = first; round <= last; ++round, column += 2) list.add(column, round);
}

// circle_row_cells_below where rounds 1 to last_round wrap past column m
// once at most (2 * (last_round - 1) < m): the columns j = 2r - i (mod m)
// then rise by 2 from round 1 up to the wrap and again after it, and the
// rounds after the wrap hold the smaller columns. So the cells come out in
// order without a sort: the rounds after the wrap, the rounds before it,
// and competitor n last; column i (met in round i, if shown, by n) holds
// the diagonal's 0. Row n is rounds 1 to last_round in order.
std::size_t circle_row_cells_in_two_runs(std::int32_t n, std::int32_t i, std::int32_t last_round,
                                         row_cell* out) {
  const std::int32_t m = n - 1;
  row_cell_list list(out, i);
  if (i == n) {
    for (std::int32_t round = 1; round <= last_round; ++round) list.add(round, round);
    return list.close();
  }
  std::int32_t first_column = 2 - i;  // round 1's, at least 2 - m
  if (first_column <= 0) first_column += m;
  // The last round before the wrap: its column is at most m.
  const std::int32_t rounds_before_wrap = (m - first_column) / 2 + 1;
  const std::int32_t last_before_wrap =
      rounds_before_wrap < last_round ? rounds_before_wrap : last_round;
  if (last_before_wrap < last_round) {
    add_rising_columns(list, last_before_wrap + 1, last_round,
                       first_column + 2 * last_before_wrap - m);
  }
  add_rising_columns(list, 1, last_before_wrap, first_column);
  if (i <= last_round) list.add(n, i);
  return list.close();
}

}  // namespace

std::size_t circle_row_cells_below(std::int32_t n, std::int32_t i, std::int32_t limit,
                                   row_cell* out) {
  const std::int32_t last_shown_round = limit - 1 < n - 1 ? limit - 1 : n - 1;
  if (2 * (last_shown_round - 1) < n - 1) {
    return circle_row_cells_in_two_runs(n, i, last_shown_round, out);
  }
  // Otherwise the columns found are marked in a bitmap and read back in
  // order; the value of each is kept beside it.
  std::uint64_t* const marked = state.marked_columns;
  std::int32_t* const value_of = state.value_of_column;
  const std::size_t words = static_cast<std::size_t>(n) / kWordBits + 1;
  std::memset(marked, 0, words * sizeof marked[0]);
  const auto mark = [marked, value_of](std::int32_t column, std::int32_t value) {
    const auto index = static_cast<std::size_t>(column);
    marked[index / kWordBits] |= std::uint64_t{1} << (index % kWordBits);
    value_of[index] = value;
  };
  const std::int32_t m = n - 1;
  mark(i, 0);
  const std::int32_t last_round = limit - 1 < m ? limit - 1 : m;
  if (i == n) {
    for (std::int32_t round = 1; round <= last_round; ++round) mark(round, round);
  } else {
    if (i <= last_round) mark(n, i);
    // j = 2r - i (mod m), 0 standing for m; j = i only for r = i, whose
    // meeting is with n (marked above).
    std::int32_t j = 2 - i;  // r = 1; at least 2 - m
    if (j <= 0) j += m;
    for (std::int32_t round = 1; round <= last_round; ++round) {
      if (round != i) mark(j, round);
      j += 2;
      if (j > m) j -= m;
    }
  }
  std::size_t count = 0;
  for (std::size_t word = 0; word < words; ++word) {
    for (std::uint64_t bits = marked[word]; bits != 0; bits &= bits - 1) {
      const auto column = static_cast<std::int32_t>(
          word * kWordBits + static_cast<std::size_t>(std::countr_zero(bits)));
      out[count++] = {column, value_of[column]};
    }
  }
  return count;
}

schedule_view view_of_schedule(std::int32_t n) {
  return {state.cells, n, static_cast<std::size_t>(state.side), n >= 2 && n == state.circle_count};
}

bool schedule_is_circle(std::int32_t n) {
  if (!count_fits(n) || !is_even(n) || n > state.side) return false;
  std::int32_t* const expected = state.expected_column;
  const auto column_bytes = static_cast<std::size_t>(n) * sizeof expected[0];
  for (std::int32_t b = 1; b <= n; ++b) {
    write_circle_column(n, b, expected);
    if (std::memcmp(schedule_column(b), expected, column_bytes) != 0) return false;
  }
  return true;
}

}  // namespace solver
