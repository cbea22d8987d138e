// The narrow cells of formatted lines: the cells (the skip's blanks and
// the field) of a one-field loop with a narrow field, such as 24(1X,I2),
// ready-made for every value, runs of them, and images of whole lines of
// one value. A matrix row is thousands of such cells, each then one
// fixed-size copy. The formatted output keeps its tables
// (formatted_state.h); formatted.h puts the cells into the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "textio/flow/integer_field.h"

namespace textio {

inline constexpr std::size_t kNarrowCellBytes = 8;
inline constexpr std::size_t kMaxNarrowWidth = 3;
// -99 to 999: the values a three-character field can show.
inline constexpr std::size_t kMaxNarrowValues = 1099;

// Runs of kUnfitRunCells values that all show as asterisks (most of a
// large matrix: rounds of three digits and more in two-character fields)
// are copied as one ready-made run of their cells.
inline constexpr std::size_t kUnfitRunCells = 8;
inline constexpr std::size_t kUnfitRunBytes = kUnfitRunCells * kNarrowCellBytes;

// The cells of one skip and width, an entry for each value that fits;
// entry `fitting` holds the asterisks of every value that does not.
struct narrow_cell_table {
  std::size_t skip = 0;
  std::size_t width = 0;  // 0 until built
  // Which layout the table was last built for, counted from 1: an entry is
  // another value in the table of another layout, even where cells are
  // the same size.
  std::uint32_t layout = 0;
  std::int32_t lowest = 0;    // the smallest value that fits
  std::uint32_t fitting = 0;  // how many values from `lowest` on fit
  char cells[kMaxNarrowValues + 1][kNarrowCellBytes] = {};
  // kUnfitRunCells cells of asterisks one after another, blanks behind.
  char unfit_run[kUnfitRunBytes] = {};
};

// Copies of one ready-made cell one after another, blanks behind, and a
// line end after them when they make a whole line. Items of one value
// (formatted_put_repeated_integer) are copied from a run of
// kRepeatRunCells of them, and whole lines of them from an image of as
// many such lines as the copies hold: a large matrix is mostly lines of
// nothing but asterisks, and one long copy of many lines runs several
// times faster than a short copy per line.
inline constexpr std::size_t kRepeatRunCells = 32;
inline constexpr std::size_t kCellCopiesBytes = 8192;

struct cell_copies {
  bool built = false;
  std::uint32_t entry = 0;   // the narrow cell table's entry copied
  std::uint32_t layout = 0;  // the table's layout (and so the cell's size)
  std::size_t count = 0;     // each kept for one use: with or without a line end
  std::size_t lines = 0;     // the whole lines held, when they end in line ends
  char bytes[kCellCopiesBytes] = {};

  bool holds(std::uint32_t wanted_entry, std::uint32_t wanted_layout,
             std::size_t wanted_count) const {
    return built && entry == wanted_entry && layout == wanted_layout && count == wanted_count;
  }
};

namespace detail {

constexpr bool has_narrow_cells(std::size_t skip, std::size_t width) {
  return width >= 1 && width <= kMaxNarrowWidth && skip + width <= kNarrowCellBytes;
}

// Makes `table` hold the cells for this skip and width.
void prepare_narrow_cells(narrow_cell_table& table, std::size_t skip, std::size_t width);
// A run of copies of one cell: each `cell` bytes long, `count` of them.
struct cell_run {
  std::size_t cell;
  std::size_t count;
};

// What follows the run: blanks (kFillBlock of them, for copy_in_pieces),
// or a line end, the whole line then repeated as often as it fits.
enum class run_end { blanks, line_end };

// Makes `copies` hold `run.count` copies of the table's cell `entry`, and
// after them what `end` says; cells and blanks, or the whole line, take at
// most kCellCopiesBytes.
void build_cell_copies(cell_copies& copies, const narrow_cell_table& table, std::uint32_t entry,
                       cell_run run, run_end end);

// `copies` made for this cell and count, built first if it holds others.
inline const cell_copies& copies_of_cell(cell_copies& copies, const narrow_cell_table& table,
                                         std::uint32_t entry, cell_run run, run_end end) {
  if (!copies.holds(entry, table.layout, run.count)) {
    build_cell_copies(copies, table, entry, run, end);
  }
  return copies;
}

// Copies `size` bytes in fixed-size pieces, which compilers turn into a few
// moves where a copy of a varying size would be a slow string instruction.
// The last piece may run up to kFillBlock - 1 bytes past `size`, at both
// ends: the room behind must be reserved and the source must reach as far.
inline void copy_in_pieces(char* out, const char* from, std::size_t size) {
  for (std::size_t copied = 0; copied < size; copied += kFillBlock) {
    std::memcpy(out + copied, from + copied, kFillBlock);
  }
}

// The entry of `value` in a narrow cell table whose fitting values are the
// `fitting` ones from `lowest` on: values that do not fit share the last.
inline std::uint32_t narrow_entry(std::int32_t value, std::uint32_t lowest, std::uint32_t fitting) {
  const std::uint32_t entry = static_cast<std::uint32_t>(value) - lowest;
  return entry > fitting ? fitting : entry;
}

// Whether any of kUnfitRunCells values fits, that is, lies `fitting` or
// fewer steps above `lowest`. Written as masks that are then joined, which
// compilers turn into a few vector instructions.
inline bool any_fitting_value(const std::int32_t* values, std::uint32_t lowest,
                              std::uint32_t fitting) {
  std::uint32_t masks[kUnfitRunCells];
  for (std::size_t k = 0; k < kUnfitRunCells; ++k) {
    masks[k] = static_cast<std::uint32_t>(values[k]) - lowest < fitting ? ~0u : 0u;
  }
  std::uint64_t joined = 0;
  for (std::size_t k = 0; k < kUnfitRunCells; k += 2) {
    std::uint64_t two;
    std::memcpy(&two, masks + k, sizeof two);
    joined |= two;
  }
  return joined != 0;
}

// The room that write_narrow_cells needs past the last cell's start.
inline constexpr std::size_t kNarrowCellsRoom = kUnfitRunBytes;

inline void write_narrow_cells(const narrow_cell_table& table, char* out,
                               const std::int32_t* values, std::size_t items, std::size_t cell) {
  // Kept in locals: the stores through `out` could alias the table.
  const auto lowest = static_cast<std::uint32_t>(table.lowest);
  const std::uint32_t fitting = table.fitting;
  const auto* const cells = table.cells;
  std::size_t i = 0;
  for (; i + kUnfitRunCells <= items; i += kUnfitRunCells) {
    if (!any_fitting_value(values + i, lowest, fitting)) {
      std::memcpy(out, table.unfit_run, kUnfitRunBytes);
      out += kUnfitRunCells * cell;
      continue;
    }
    for (std::size_t k = 0; k < kUnfitRunCells; ++k, out += cell) {
      std::memcpy(out, cells[narrow_entry(values[i + k], lowest, fitting)], kNarrowCellBytes);
    }
  }
  for (; i < items; ++i, out += cell) {
    std::memcpy(out, cells[narrow_entry(values[i], lowest, fitting)], kNarrowCellBytes);
  }
}

// The entry of `value` in a narrow cell table.
inline std::uint32_t narrow_cell_entry(const narrow_cell_table& table, std::int32_t value) {
  return narrow_entry(value, static_cast<std::uint32_t>(table.lowest), table.fitting);
}

}  // namespace detail

}  // namespace textio
