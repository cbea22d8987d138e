// The state of the one formatted output under way: its layout's steps, the
// position in them, and the ready-made cells of its narrow fields.
#pragma once

#include <cstddef>
#include <cstdint>

#include "textio/text/layout.h"

namespace textio {

// The cells (the skip's blanks and the field) of a one-field loop with a
// narrow field, ready-made for every value: a matrix row is thousands of
// such cells, each then one fixed-size copy. Entry `fitting` holds the
// asterisks of every value that does not fit.
inline constexpr std::size_t kNarrowCellBytes = 8;
inline constexpr std::size_t kMaxNarrowWidth = 3;
// -99 to 999: the values a three-character field can show.
inline constexpr std::size_t kMaxNarrowValues = 1099;

// Runs of kUnfitRunCells values that all show as asterisks (most of a
// large matrix: rounds of three digits and more in two-character fields)
// are copied as one ready-made run of their cells.
inline constexpr std::size_t kUnfitRunCells = 8;
inline constexpr std::size_t kUnfitRunBytes = kUnfitRunCells * kNarrowCellBytes;

struct narrow_cell_table {
  std::size_t skip = 0;
  std::size_t width = 0;  // 0 until built
  std::int32_t lowest = 0;  // the smallest value that fits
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
  std::uint32_t entry = 0;  // the narrow cell table's entry copied
  std::size_t cell = 0;     // the cell's bytes (skip and width)
  std::size_t count = 0;  // each kept for one use: with or without a line end
  std::size_t lines = 0;  // the whole lines held, when they end in line ends
  char bytes[kCellCopiesBytes] = {};

  bool holds(std::uint32_t wanted_entry, std::size_t wanted_cell, std::size_t wanted_count) const {
    return built && entry == wanted_entry && cell == wanted_cell && count == wanted_count;
  }
};

struct formatted_output_state {
  layout plan;
  std::int32_t at = 0;          // the current step
  std::int32_t field_left = 0;  // repetitions left of the current step, if a field
  // While the current field is the one field of a group that loops on it
  // (layout_step::loops_on_one_field): that group's repetitions left, kept
  // here instead of in group_left so that the inline path finds it without
  // a look-up; 0 otherwise. With it, the columns the group adds each time
  // round.
  std::int32_t loop_left = 0;
  std::size_t loop_skip = 0;
  std::size_t pending_skip = 0;  // blank columns owed before the next field
  std::int32_t group_left[kMaxGroupDepth] = {};  // repetitions left per open group level
  narrow_cell_table narrow_cells;
  cell_copies repeated_run;
  cell_copies repeated_line;
};

}  // namespace textio
