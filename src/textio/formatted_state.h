// The state of the one formatted output under way: its layout's steps, the
// position in them, and the ready-made cells of its narrow fields.
#pragma once

#include <cstddef>
#include <cstdint>

#include "textio/layout.h"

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

// A run of one cell repeated kRepeatRunCells times, for items of one value
// (formatted_put_repeated_integer): whole lines of them are copies of it.
inline constexpr std::size_t kRepeatRunCells = 32;
inline constexpr std::size_t kRepeatRunBytes = kRepeatRunCells * kNarrowCellBytes;

struct repeat_run {
  bool built = false;
  std::uint32_t entry = 0;  // the narrow cell table's entry repeated
  std::size_t cell = 0;     // the cell's bytes (skip and width)
  // Room behind the run for the last fixed-size piece copied from it.
  char bytes[kRepeatRunBytes + 2 * kNarrowCellBytes] = {};
};

// A whole line of one cell repeated, with its line end: a run of one value
// long enough to fill lines goes in as copies of it.
inline constexpr std::size_t kLineImageBytes = 256;

struct line_image {
  bool built = false;
  std::uint32_t entry = 0;  // the narrow cell table's entry repeated
  std::size_t cell = 0;
  std::size_t cells = 0;    // cells on the line
  std::size_t size = 0;     // bytes, the line end included
  char bytes[kLineImageBytes] = {};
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
  repeat_run repeated;
  line_image repeated_line;
};

}  // namespace textio
