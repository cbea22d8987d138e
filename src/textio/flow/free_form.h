// The inside of free-form lines (free_form.cc): the line width, which the
// pair lines (pair_lines.cc) keep clear of, the break test and any integer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "textio/flow/line.h"
#include "textio/text/decimal.h"

namespace textio {

inline constexpr std::size_t kFreeLineWidth = 80;

namespace detail {

// The break test: an item is moved to a new output line when the line's
// position plus the item's own length (a text's length, an integer's digits
// without the sign) reaches the width. The added blank and the minus sign
// do not count, and the test is skipped at position 0, so that an item
// never leaves an empty output line behind.
inline bool free_item_breaks_line(std::size_t item_length) {
  const std::size_t position = line_under_way.position();
  return position > 0 && position + item_length >= kFreeLineWidth;
}

// Any value, the bye count past the 32-bit range included.
inline void free_put_any_integer(std::int64_t value) {
  line_in_progress& line = line_under_way;
  const std::uint64_t magnitude = magnitude_of(value);
  const auto digit_count = static_cast<std::size_t>(decimal_digit_count(magnitude));
  if (free_item_breaks_line(digit_count)) line.emit();
  const std::size_t sign = value < 0 ? 1 : 0;
  const std::size_t width = 1 + sign + digit_count;
  char* out = line.reserve(width);
  line.advance(width);
  out[0] = ' ';
  out[1] = '-';  // overwritten by the first digit when there is no sign
  write_decimal_backward(out + width, magnitude);
}

}  // namespace detail

}  // namespace textio
