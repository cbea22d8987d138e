// Free-form lines: items put one after another, the channel adding the
// blanks and starting a new output line before an item that would reach
// the line width. The reports begin millions of these lines, so the usual
// paths are inline.
#pragma once

#include <cstdint>
#include <string_view>

#include "textio/channels.h"
#include "textio/decimal.h"

namespace textio {

inline constexpr std::size_t kFreeLineWidth = 80;

namespace detail {

// The first line on a unit, which may have to be made writable, and lines
// begun while the channels are not idle.
void free_line_begin_slow(std::int32_t unit);

// The break test: an item is moved to a new output line when the line's
// position plus the item's own length (a text's length, an integer's digits
// without the sign) reaches the width. The added blank and the minus sign
// do not count, and the test is skipped at position 0, so that an item
// never leaves an empty output line behind.
inline bool free_item_breaks_line(std::size_t item_length) {
  const std::size_t position = channels.line().position();
  return position > 0 && position + item_length >= kFreeLineWidth;
}

// Any value, the bye count past the 32-bit range included.
inline void free_put_any_integer(std::int64_t value) {
  line_in_progress& line = channels.line();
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

[[gnu::always_inline]] inline void free_line_begin(std::int32_t unit) {
  if (channels.idle() && valid_unit_number(unit) && channels.unit(unit).last_was_write) {
    channels.set_busy(true);
    channels.begin_statement(unit, statement_kind::list_output);
    channels.line().begin(channels.unit(unit).output);
    return;
  }
  detail::free_line_begin_slow(unit);
}

[[gnu::always_inline]] inline void free_line_end() {
  channels.set_busy(false);
  channels.line().emit();
}

// A text that begins an output line gets one blank before it; a text that
// follows other items is joined to them directly.
[[gnu::always_inline]] inline void free_put_text(std::string_view text) {
  line_in_progress& line = channels.line();
  if (detail::free_item_breaks_line(text.size())) line.emit();
  char* out = line.reserve(text.size() + 1);
  const bool starts_line = line.position() == 0;
  // The position is stored before the characters: stores through a char
  // pointer could alias it and force it to be read again.
  line.advance(text.size() + (starts_line ? 1 : 0));
  if (starts_line) *out++ = ' ';
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
}

// An integer always gets exactly one blank before it, then its sign if
// negative, then its digits. Items are 32-bit values; the wider parameter
// lets the bye notice show a count raised past the 32-bit range. The
// round table is made of small numbers, which take a table's spelling.
[[gnu::always_inline]] inline void free_put_integer(std::int64_t value) {
  if (value < 0 || value >= kSmallNumberLimit) {
    detail::free_put_any_integer(value);
    return;
  }
  line_in_progress& line = channels.line();
  const auto small = static_cast<std::uint32_t>(value);
  const std::size_t digit_count = small_number_digit_count(small);
  if (detail::free_item_breaks_line(digit_count)) line.emit();
  char* out = line.reserve(1 + kSmallNumberWidth);
  line.advance(1 + digit_count);
  out[0] = ' ';
  copy_small_number(out + 1, small, digit_count);
}

}  // namespace textio
