// Formatted lines: items placed into fixed-width fields under the control of
// a layout text such as "(A4,24(1X,I2))". One output, from
// formatted_line_begin to formatted_line_end, may produce several lines:
// when the items outrun the layout, the line is emitted and the layout
// starts over at its last first-level group.
//
// The matrix report sends n * n integers through here, so putting an integer
// into a field that still has a repetition left is inline and touches only
// the line store; following the layout to the next field is out of line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "textio/decimal.h"
#include "textio/layout.h"
#include "textio/line.h"

namespace textio {

// Begins a formatted output on `unit`, reading `layout_text` into steps.
// The text must stay alive until formatted_line_end: the failure report
// shows it.
void formatted_line_begin(std::int32_t unit, std::string_view layout_text);
inline void formatted_put_integer(std::int32_t value);
// An item of the other kind than its field is placed by the field's width
// with the rules of its own kind: an integer in a text field as the text of
// its sign and digits, a text in an integer field as in a text field of
// that width.
void formatted_put_text(std::string_view text);
// Follows the layout to the next field or its end, then emits the line.
void formatted_line_end();

// The one output under way: its steps and the position in them.
struct formatted_output_state {
  layout plan;
  std::int32_t at = 0;          // the current step
  std::int32_t field_left = 0;  // repetitions left of the current step, if a field
  std::size_t pending_skip = 0;  // blank columns owed before the next field
  std::int32_t group_left[kMaxGroupDepth] = {};  // repetitions left per open group level
};

extern formatted_output_state formatted_output;

namespace detail {

// Follows the steps from the current one, with an item waiting, until a
// field with a repetition left; emits a line at the layout end on the way.
void formatted_walk_to_field();
void formatted_put_integer_in_text_field(std::int32_t value, const layout_step& field);

// The field that takes the next item, with one of its repetitions used.
inline const layout_step& formatted_take_field() {
  formatted_output_state& state = formatted_output;
  if (state.field_left == 0) formatted_walk_to_field();
  --state.field_left;
  return state.plan.steps[state.at];
}

// Writes `value` right-aligned into the `width` characters at `field`, or
// `width` asterisks when its sign and digits need more room.
inline void write_integer_field(char* field, std::size_t width, std::int32_t value) {
  const std::uint32_t magnitude = magnitude_of(value);
  const auto digits = static_cast<std::size_t>(decimal_digit_count(magnitude));
  const std::size_t sign = value < 0 ? 1 : 0;
  if (digits + sign > width) {
    std::memset(field, '*', width);
    return;
  }
  char* first = write_decimal_backward(field + width, magnitude);
  if (sign != 0) *--first = '-';
  std::memset(field, ' ', static_cast<std::size_t>(first - field));
}

}  // namespace detail

inline void formatted_put_integer(std::int32_t value) {
  const layout_step& field = detail::formatted_take_field();
  if (field.kind != layout_step_kind::integer_field) {
    detail::formatted_put_integer_in_text_field(value, field);
    return;
  }
  // The owed blanks and the field in one reservation.
  formatted_output_state& state = formatted_output;
  const std::size_t blanks = state.pending_skip;
  const auto width = static_cast<std::size_t>(field.width);
  char* out = line_reserve(blanks + width);
  std::memset(out, ' ', blanks);
  detail::write_integer_field(out + blanks, width, value);
  line_position += blanks + width;
  state.pending_skip = 0;
}

}  // namespace textio
