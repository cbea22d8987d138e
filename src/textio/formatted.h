// Formatted lines: items placed into fixed-width fields under the control of
// a layout text such as "(A4,24(1X,I2))". One output, from
// formatted_line_begin to formatted_line_end, may produce several lines:
// when the items outrun the layout, the line is emitted and the layout
// starts over at its last first-level group.
//
// The matrix report sends n * n integers through here, so the common cases
// of putting an integer are inline and touch only the line store: a field
// with a repetition left, and going round a group that is one field after
// at most one skip, such as 24(1X,I2). Other ways through the layout are
// out of line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "textio/channels.h"
#include "textio/decimal.h"

namespace textio {

// Begins a formatted output on `unit`, reading `layout_text` into steps.
// The text must stay alive until formatted_line_end: the failure report
// shows it.
void formatted_line_begin(std::int32_t unit, std::string_view layout_text);
// Each item goes into the next field of the layout. An item of the other
// kind than its field is placed by the field's width with the rules of its
// own kind: an integer in a text field as the text of its sign and digits,
// a text in an integer field as in a text field of that width.
inline void formatted_put_integer(std::int32_t value);
// formatted_put_integer for each of `count` values in turn; the run of
// items that goes round a one-field group is written in one tight loop.
inline void formatted_put_integers(const std::int32_t* values, std::size_t count);
void formatted_put_text(std::string_view text);
// Follows the layout to the next field or its end, then emits the line.
void formatted_line_end();


namespace detail {

// Follows the steps from the current one, with an item waiting, until a
// field with a repetition left; emits a line at the layout end on the way.
void formatted_walk_to_field();
void formatted_put_integer_in_text_field(std::int32_t value, const layout_step& field);

// The field that takes the next item, with one of its repetitions used.
// When the current field is used up and the group around it is just that
// field (after at most one skip), going round the group again is done here;
// everything else is the out-of-line walk.
inline const layout_step& formatted_take_field() {
  formatted_output_state& state = channels.formatted();
  if (state.field_left == 0) {
    if (state.loop_left > 1) {
      --state.loop_left;
      state.pending_skip += state.loop_skip;
      state.field_left = state.plan.steps[state.at].count;
    } else {
      formatted_walk_to_field();
    }
  }
  --state.field_left;
  return state.plan.steps[state.at];
}

// Fields of up to this many characters, with their owed blanks, are filled
// by fixed-size copies instead of calls that fill a given count; the copies
// may run past the field into the room reserved behind it.
inline constexpr std::size_t kFillBlock = 16;
inline constexpr char kBlankBlock[kFillBlock + 1] = "                ";
inline constexpr char kAsteriskBlock[kFillBlock + 1] = "****************";

// Room to reserve for `used` characters of fields and blanks.
constexpr std::size_t fill_room(std::size_t used) { return used + kFillBlock; }

inline void fill_from_block(char* out, std::size_t count, const char (&block)[kFillBlock + 1]) {
  if (count <= kFillBlock) {
    std::memcpy(out, block, kFillBlock);
  } else {
    std::memset(out, block[0], count);
  }
}

// 10 to the power i: a magnitude fits into i digits when it is below it.
inline constexpr std::uint32_t kPowersOfTen[kMaxDecimalDigits] = {
    1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

// Whether `value` with its sign fits into `width` characters.
inline bool integer_fits(std::uint32_t magnitude, std::size_t sign, std::size_t width) {
  if (width < sign) return false;
  const std::size_t digit_room = width - sign;
  return digit_room >= kMaxDecimalDigits || magnitude < kPowersOfTen[digit_room];
}

// Writes `value` right-aligned into the `width` blanks that start at
// `field`, or `width` asterisks when its sign and digits need more room.
// The room reserved must reach fill_room past the field's start.
inline void write_integer_field(char* field, std::size_t width, std::int32_t value) {
  const std::uint32_t magnitude = magnitude_of(value);
  const std::size_t sign = value < 0 ? 1 : 0;
  if (!integer_fits(magnitude, sign, width)) {
    fill_from_block(field, width, kAsteriskBlock);
    return;
  }
  char* first = write_decimal_backward(field + width, magnitude);
  if (sign != 0) first[-1] = '-';
}

}  // namespace detail

inline void formatted_put_integer(std::int32_t value) {
  const layout_step& field = detail::formatted_take_field();
  if (field.kind != layout_step_kind::integer_field) {
    detail::formatted_put_integer_in_text_field(value, field);
    return;
  }
  // The owed blanks and the field in one reservation, all blank at first.
  formatted_output_state& state = channels.formatted();
  const std::size_t blanks = state.pending_skip;
  const auto width = static_cast<std::size_t>(field.width);
  char* out = channels.line().reserve(detail::fill_room(blanks + width));
  detail::fill_from_block(out, blanks + width, detail::kBlankBlock);
  detail::write_integer_field(out + blanks, width, value);
  channels.line().advance(blanks + width);
  state.pending_skip = 0;
}

namespace detail {

// How many of `count` items the current group takes by going round its one
// integer field of a single repetition, each after the group's skip: all
// but the last time round, which the general walk handles. 0 when the
// output is not at such a point.
inline std::size_t items_for_one_field_loop(std::size_t count) {
  const formatted_output_state& state = channels.formatted();
  if (state.field_left != 0 || state.loop_left <= 1) return 0;
  const layout_step& field = state.plan.steps[state.at];
  if (field.kind != layout_step_kind::integer_field || field.count != 1) return 0;
  const auto rounds = static_cast<std::size_t>(state.loop_left - 1);
  return count < rounds ? count : rounds;
}


constexpr bool has_narrow_cells(std::size_t skip, std::size_t width) {
  return width >= 1 && width <= kMaxNarrowWidth && skip + width <= kNarrowCellBytes;
}

// Makes `table` hold the cells for this skip and width.
void prepare_narrow_cells(narrow_cell_table& table, std::size_t skip, std::size_t width);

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
    __builtin_prefetch(values + i + 1024);
    std::uint32_t fitting_cells = 0;
    for (std::size_t k = 0; k < kUnfitRunCells; ++k) {
      fitting_cells |= static_cast<std::uint32_t>(
          static_cast<std::uint32_t>(values[i + k]) - lowest < fitting);
    }
    if (fitting_cells == 0) {
      std::memcpy(out, table.unfit_run, kUnfitRunBytes);
      out += kUnfitRunCells * cell;
      continue;
    }
    for (std::size_t k = 0; k < kUnfitRunCells; ++k, out += cell) {
      std::uint32_t entry = static_cast<std::uint32_t>(values[i + k]) - lowest;
      if (entry > fitting) entry = fitting;
      std::memcpy(out, cells[entry], kNarrowCellBytes);
    }
  }
  for (; i < items; ++i, out += cell) {
    std::uint32_t entry = static_cast<std::uint32_t>(values[i]) - lowest;
    if (entry > fitting) entry = fitting;
    std::memcpy(out, cells[entry], kNarrowCellBytes);
  }
}

// Writes `items` values, each after `skip` blanks, into fields of `width`.
inline void write_looped_integer_fields(const std::int32_t* values, std::size_t items,
                                        std::size_t skip, std::size_t width) {
  formatted_output_state& state = channels.formatted();
  const std::size_t cell = skip + width;
  const std::size_t owed = state.pending_skip;
  char* out = channels.line().reserve(fill_room(owed + items * cell) + kNarrowCellsRoom);
  channels.line().advance(owed + items * cell);
  fill_from_block(out, owed, kBlankBlock);
  char* field_start = out + owed;
  if (has_narrow_cells(skip, width)) {
    narrow_cell_table& table = state.narrow_cells;
    if (table.skip != skip || table.width != width) prepare_narrow_cells(table, skip, width);
    write_narrow_cells(table, field_start, values, items, cell);
  } else {
    for (std::size_t i = 0; i < items; ++i, field_start += cell) {
      fill_from_block(field_start, cell, kBlankBlock);
      write_integer_field(field_start + skip, width, values[i]);
    }
  }
  state.pending_skip = 0;
  state.loop_left -= static_cast<std::int32_t>(items);
}

// At the last time round a one-field group whose end is directly the
// layout end, with the layout resuming at that same group (the last item
// of a line of 24(1X,I2), say): the number of times the group repeats,
// else 0. The next item then starts a new line and the group again, which
// start_looping_again_on_new_line does without the walk.
inline std::int32_t repeats_of_group_resumed_at_layout_end() {
  const formatted_output_state& state = channels.formatted();
  if (state.field_left != 0 || state.loop_left != 1) return 0;
  // A loop is under way, so the field has a group end behind it and the
  // layout end comes after that at the latest.
  const layout_step& field = state.plan.steps[state.at];
  const layout_step& group_end = state.plan.steps[state.at + 1];
  const layout_step& after = state.plan.steps[state.at + 2];
  if (field.kind != layout_step_kind::integer_field || field.count != 1) return 0;
  if (after.kind != layout_step_kind::layout_end || after.link != group_end.link - 1) return 0;
  const std::int32_t repeats = state.plan.steps[after.link].count;
  // One more is added below, which must not overflow.
  return repeats < kMaxLayoutNumber ? repeats : 0;
}

// What the walk does there: it emits the line, drops any skip owed and
// enters the group again, whose first time round puts its skip before the
// field. Giving the loop one repetition more than the group's count and
// nothing owed leads the inline path through exactly that.
inline void start_looping_again_on_new_line(std::int32_t repeats) {
  formatted_output_state& state = channels.formatted();
  channels.line().emit();
  state.pending_skip = 0;
  state.loop_left = repeats + 1;
}

}  // namespace detail

inline void formatted_put_integers(const std::int32_t* values, std::size_t count) {
  while (count > 0) {
    if (const std::size_t items = detail::items_for_one_field_loop(count); items > 0) {
      const formatted_output_state& state = channels.formatted();
      detail::write_looped_integer_fields(values, items, state.loop_skip,
                                          static_cast<std::size_t>(state.plan.steps[state.at].width));
      values += items;
      count -= items;
    } else if (const std::int32_t repeats = detail::repeats_of_group_resumed_at_layout_end();
               repeats > 0) {
      detail::start_looping_again_on_new_line(repeats);
    } else {
      formatted_put_integer(*values++);
      --count;
    }
  }
}

}  // namespace textio
