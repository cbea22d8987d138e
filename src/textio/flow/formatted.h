// Formatted lines: items placed into fixed-width fields under the control of
// a layout text such as "(A4,24(1X,I2))". One output, from
// formatted_line_begin to formatted_line_end, may produce several lines:
// when the items outrun the layout, the line is emitted and the layout
// starts over at its last first-level group.
//
// The matrix report sends its rows through here in batches, so the common
// steps of putting an integer are inline and touch only the line store: a
// field with a repetition left, and going round a group that is one field
// after at most one skip, such as 24(1X,I2). Other ways through the layout
// are out of line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "textio/flow/formatted_state.h"
#include "textio/flow/line.h"
#include "textio/flow/integer_field.h"
#include "textio/flow/narrow_cells.h"
#include "textio/flow/widest_steps.h"
#include "textio/text/decimal.h"

namespace textio {

// The formatted output under way (one for the run); in zero-filled
// storage.
extern constinit formatted_output_state formatted_under_way;

// The operations are declared, with what they do, in textio.h and defined
// in formatted.cc; here are the inline steps they are made of.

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
  formatted_output_state& state = formatted_under_way;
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

// The field of the loop under way: the one integer field, of a single
// repetition, of a group that loops on it (such as 24(1X,I2)), when the
// output has just used it up. Null at any other point.
inline const layout_step* field_of_loop_under_way() {
  const formatted_output_state& state = formatted_under_way;
  if (state.field_left != 0 || state.loop_left < 1) return nullptr;
  const layout_step& field = state.plan.steps[state.at];
  if (field.kind != layout_step_kind::integer_field || field.count != 1) return nullptr;
  return &field;
}

// When the layout ends right after the group of the loop under way and
// resumes at that same group, as a matrix row's layout does: how often the
// group repeats. Else 0.
inline std::int32_t repeats_of_resumed_group() {
  const formatted_output_state& state = formatted_under_way;
  // The field has its group end behind it, and the layout end comes after
  // that at the latest.
  const layout_step& group_end = state.plan.steps[state.at + 1];
  const layout_step& after = state.plan.steps[state.at + 2];
  if (after.kind != layout_step_kind::layout_end || after.link != group_end.link - 1) return 0;
  const std::int32_t repeats = state.plan.steps[after.link].count;
  // One more is added when the group is entered again, which must not
  // overflow.
  return repeats < kMaxLayoutNumber ? repeats : 0;
}

// A stretch of the loop under way, as put_through_loop hands it on:
// `items` items from the call's item `first` on, each after `skip` blanks
// in a field of `width`, the first after `owed` blanks as well.
struct loop_stretch {
  std::size_t first = 0;
  std::size_t items = 0;
  std::size_t owed = 0;
  std::size_t skip = 0;
  std::size_t width = 0;
};

// Claims room for `owed` blanks and `items` cells of `cell` bytes, puts the
// blanks and returns where the first cell goes. The room reserved reaches
// past the cells for the fixed-size copies that fill them.
inline char* claim_cells(std::size_t items, std::size_t owed, std::size_t cell) {
  line_in_progress& line = line_under_way;
  char* out = line.reserve(fill_room(owed + items * cell) + kNarrowCellsRoom);
  line.advance(owed + items * cell);
  fill_from_block(out, owed, kBlankBlock);
  return out + owed;
}

// The narrow cell table of the formatted output, made for this skip and
// width.
inline narrow_cell_table& narrow_cells_for(std::size_t skip, std::size_t width) {
  narrow_cell_table& table = formatted_under_way.narrow_cells;
  if (table.skip != skip || table.width != width) prepare_narrow_cells(table, skip, width);
  return table;
}

// Cells too wide for a narrow cell table, one value_of(i) at a time.
template <typename ValueOf>
inline void write_wide_cells(char* field_start, std::size_t items, std::size_t skip,
                             std::size_t width, ValueOf value_of) {
  const std::size_t cell = skip + width;
  for (std::size_t i = 0; i < items; ++i, field_start += cell) {
    fill_from_block(field_start, cell, kBlankBlock);
    write_integer_field(field_start + skip, width, value_of(i));
  }
}

// Writes the stretch's items, values[0] to values[items - 1].
inline void write_looped_integer_fields(const std::int32_t* values, const loop_stretch& stretch) {
  const std::size_t skip = stretch.skip;
  const std::size_t width = stretch.width;
  char* field_start = claim_cells(stretch.items, stretch.owed, skip + width);
  if (has_narrow_cells(skip, width)) {
    write_narrow_cells(narrow_cells_for(skip, width), field_start, values, stretch.items,
                       skip + width);
  } else {
    write_wide_cells(field_start, stretch.items, skip, width,
                     [values](std::size_t i) { return values[i]; });
  }
}

// Writes the stretch's items, each of them `value`: copies of a ready-made
// run of the cell.
inline void write_repeated_integer_fields(std::int32_t value, const loop_stretch& stretch) {
  const std::size_t skip = stretch.skip;
  const std::size_t width = stretch.width;
  const std::size_t cell = skip + width;
  std::size_t items = stretch.items;
  char* field_start = claim_cells(items, stretch.owed, cell);
  if (!has_narrow_cells(skip, width)) {
    write_wide_cells(field_start, items, skip, width, [value](std::size_t) { return value; });
    return;
  }
  const narrow_cell_table& table = narrow_cells_for(skip, width);
  const cell_copies& run =
      copies_of_cell(formatted_under_way.repeated_run, table, narrow_cell_entry(table, value),
                     {cell, kRepeatRunCells}, run_end::blanks);
  const std::size_t run_bytes = kRepeatRunCells * cell;
  for (; items >= kRepeatRunCells; items -= kRepeatRunCells, field_start += run_bytes) {
    std::memcpy(field_start, run.bytes, run_bytes);
  }
  copy_in_pieces(field_start, run.bytes, items * cell);
}

// At the start of a line of `a_line.items` items of one value: writes as
// many whole lines of them as the line store has room for, leaving at
// least the last of the `left` items to the caller, and returns how many
// items they took. The lines are written, many at a time, from a
// ready-made image of them (write_repeating); they are published together.
inline std::size_t write_repeated_whole_lines(std::int32_t value, std::size_t left,
                                              const loop_stretch& a_line) {
  const std::size_t cells = a_line.items;
  const std::size_t skip = a_line.skip;
  const std::size_t width = a_line.width;
  const std::size_t cell = skip + width;
  const std::size_t line_size = cells * cell + 1;
  if (cells == 0 || !has_narrow_cells(skip, width) || line_size > kCellCopiesBytes) {
    return 0;
  }
  line_in_progress& line = line_under_way;
  const std::size_t room = line.room();
  // The room keeps one character for the line end of a line begun later.
  if (room <= line_size) return 0;
  const std::size_t lines = std::min((left - 1) / cells, (room - 1) / line_size);
  if (lines == 0) return 0;
  const narrow_cell_table& table = narrow_cells_for(skip, width);
  const cell_copies& image =
      copies_of_cell(formatted_under_way.repeated_line, table, narrow_cell_entry(table, value),
                     {cell, cells}, run_end::line_end);
  write_repeating(line.reserve(lines * line_size), image.bytes, image.lines * line_size, line_size,
                  lines * line_size);
  line.advance(lines * line_size);
  line.emit_whole_lines();
  return lines * cells;
}

// Puts items through the loop under way, each after the group's skip,
// while the group repeats; returns how many it took. When the layout
// resumes at the group, it goes on as the walk would: it emits the line,
// drops any skip owed and enters the group again, whose first time round
// puts its skip before the field, like every other. The last time round
// any other group is left to the walk. `write(stretch)` writes a stretch;
// `whole_lines(a_line)`, at the start of a line of `a_line.items` items,
// may write whole lines of the items from `a_line.first` on at once (never
// the last item) and returns how many items they took.
template <typename Write, typename WholeLines>
inline std::size_t put_through_loop(std::size_t count, const layout_step& field, Write write,
                                    WholeLines whole_lines) {
  formatted_output_state& state = formatted_under_way;
  const std::int32_t repeats = repeats_of_resumed_group();
  const std::size_t skip = state.loop_skip;
  const auto width = static_cast<std::size_t>(field.width);
  std::int32_t loop_left = state.loop_left;
  std::size_t owed = state.pending_skip;
  std::size_t done = 0;
  for (;;) {
    const auto rounds = static_cast<std::size_t>(loop_left - 1);
    const std::size_t items = count - done < rounds ? count - done : rounds;
    if (items > 0) {
      write(
          loop_stretch{.first = done, .items = items, .owed = owed, .skip = skip, .width = width});
      done += items;
      owed = 0;
      loop_left -= static_cast<std::int32_t>(items);
    }
    if (done == count || repeats == 0) break;
    line_under_way.emit();
    owed = 0;
    loop_left = repeats + 1;
    done += whole_lines(loop_stretch{
        .first = done, .items = static_cast<std::size_t>(repeats), .skip = skip, .width = width});
  }
  state.loop_left = loop_left;
  state.pending_skip = owed;
  return done;
}

}  // namespace detail

}  // namespace textio
