// Free-form lines: items put one after another, the channel adding the
// blanks and starting a new output line before an item that would reach
// the line width.
#include "textio/flow/free_form.h"

#include <cstring>

#include "textio/ending/ending_state.h"
#include "textio/flow/units.h"
#include "textio/textio.h"

namespace textio {

namespace {

constexpr std::string_view kListOutputContext = "list output start";

}  // namespace

// The first line on a unit may have to make it writable; on a unit that
// already takes lines that does nothing.
void free_line_begin(std::int32_t unit) {
  statement_start_on(unit);
  statement.begin(unit, statement_kind::list_output);
  unit_make_writable(unit, kListOutputContext);
  line_under_way.begin(ending_state_of_run.unit(unit).output());
}

void free_line_end() {
  statement.set_busy(false);
  line_under_way.emit();
}

// A text that begins an output line gets one blank before it; a text that
// follows other items is joined to them directly.
void free_put_text(std::string_view text) {
  line_in_progress& line = line_under_way;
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
// negative, then its digits. Small numbers take a table's spelling.
void free_put_integer(std::int64_t value) {
  if (value < 0 || value >= kSmallNumberLimit) {
    detail::free_put_any_integer(value);
    return;
  }
  line_in_progress& line = line_under_way;
  const auto small = static_cast<std::uint32_t>(value);
  const std::size_t digit_count = small_number_digit_count(small);
  if (detail::free_item_breaks_line(digit_count)) line.emit();
  char* out = line.reserve(1 + kSmallNumberWidth);
  line.advance(1 + digit_count);
  out[0] = ' ';
  copy_small_number(out + 1, small, digit_count);
}

void free_text_line(std::int32_t unit, std::string_view text) {
  free_line_begin(unit);
  free_put_text(text);
  free_line_end();
}

}  // namespace textio
