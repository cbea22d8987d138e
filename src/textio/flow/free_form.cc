// Free-form lines: items put one after another, the channel adding the
// blanks and starting a new output line before an item that would reach
// the line width.
#include "textio/flow/free_form.h"

#include <algorithm>

#include "textio/ending/ending_state.h"
#include "textio/textio.h"
#include "textio/flow/units.h"

namespace textio {

namespace {

constexpr std::string_view kListOutputContext = "list output start";

// A unit that pair lines may be written on whole, as statements of their
// own, without each one's start: the channels idle, and the unit already
// taking lines.
bool takes_lines_at_once(std::int32_t unit) {
  return channels_idle() && valid_unit_number(unit) && shared_state.unit(unit).writing();
}

}  // namespace

// The first line on a unit may have to make it writable; on a unit that
// already takes lines that does nothing.
void free_line_begin(std::int32_t unit) {
  statement_start_on(unit);
  statement.begin(unit, statement_kind::list_output);
  unit_make_writable(unit, kListOutputContext);
  channels.line().begin(shared_state.unit(unit).output());
}

void free_line_end() {
  statement.set_busy(false);
  channels.line().emit();
}

// A text that begins an output line gets one blank before it; a text that
// follows other items is joined to them directly.
void free_put_text(std::string_view text) {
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
// negative, then its digits. Small numbers take a table's spelling.
void free_put_integer(std::int64_t value) {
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

void free_text_line(std::int32_t unit, std::string_view text) {
  free_line_begin(unit);
  free_put_text(text);
  free_line_end();
}

namespace {

static_assert(1 + kSmallNumberWidth + detail::kShortTextBytes + 1 + kSmallNumberWidth <
              kFreeLineWidth);
static_assert(1 + kSmallNumberWidth + detail::kShortTextBytes < sizeof(detail::pair_line_front));
static_assert(1 + kSmallNumberWidth + 1 < sizeof(detail::pair_line_back));
// Every line written whole has this much free room behind its start.
constexpr std::size_t kShortPairLineRoom =
    sizeof(detail::pair_line_front) + sizeof(detail::pair_line_back);

bool is_small(std::int32_t value) {
  return value >= 0 && static_cast<std::uint32_t>(value) < kSmallNumberLimit;
}

void put_pair_line_by_items(std::int32_t unit, std::string_view between, std::int32_t first,
                            std::int32_t second) {
  free_line_begin(unit);
  free_put_integer(first);
  free_put_text(between);
  free_put_integer(second);
  free_line_end();
}

}  // namespace

namespace detail {

// The lines written whole are the statement that free_line_begin would
// begin for each, so the unit must be one it would take without its slow
// start, and the record says so already.
pair_line_room pair_line_room_open(std::int32_t unit, std::string_view between) {
  if (between.size() > kShortTextBytes || !takes_lines_at_once(unit)) return {};
  fd_output& output = shared_state.unit(unit).output();
  if (!output.has_buffer() || output.free_room_size() < kShortPairLineRoom) return {};
  statement.begin(unit, statement_kind::list_output);
  channels.pair_pieces().use_text(between);
  if (channels.pair_pieces().limit() == 0) channels.pair_pieces().make_up_to(1);
  pair_line_room room;
  room.start = output.free_room();
  room.out = room.start;
  room.last_start = room.start + (output.free_room_size() - kShortPairLineRoom);
  room.fronts = channels.pair_pieces().fronts();
  room.backs = channels.pair_pieces().backs();
  room.limit = channels.pair_pieces().limit();
  return room;
}

void pair_line_room_close(std::int32_t unit, pair_line_room room) {
  if (room.out != room.start) {
    shared_state.unit(unit).output().commit(static_cast<std::size_t>(room.out - room.start));
  }
}

pair_line_room pair_line_outside_room(std::int32_t unit, std::string_view between,
                                      pair_line_room room, std::int32_t first,
                                      std::int32_t second) {
  pair_line_room_close(unit, room);
  const bool short_line = is_small(first) && is_small(second) &&
                          between.size() <= kShortTextBytes;
  if (short_line && room.limit > 0 && room.out <= room.last_start) {
    // Only the pieces were missing.
    channels.pair_pieces().make_up_to(static_cast<std::uint32_t>(std::max(first, second)) + 1);
    pair_line_room more = pair_line_room_open(unit, between);
    more.out = put_pair_line_pieces(more.out, more.fronts[first], more.backs[second]);
    return more;
  }
  put_pair_line_by_items(unit, between, first, second);
  return pair_line_room_open(unit, between);
}

}  // namespace detail

// A sink writes each run, or each pair, in a room of its own: the rooms
// are a few per round, and each run is thousands of lines.
void pair_line_sink::operator()(std::int32_t first, std::int32_t second) {
  detail::pair_line_writer writer(unit_, between_);
  writer(first, second);
  writer.close();
}

void pair_line_sink::run(std::int32_t first, std::int32_t last, std::int32_t sum) {
  detail::pair_line_writer writer(unit_, between_);
  writer.run(first, last, sum);
  writer.close();
}

}  // namespace textio
