/*
 * Writes free-form lines, and lines of two numbers joined by a short text, whole from ready-made
 * pieces straight into a unit's buffer. pair_line_room_open claims the buffer's free room and
 * begins the statement. The caller stores pieces up to last_start, and pair_line_room_close
 * commits what it wrote. pair_line_outside_room takes any pair the room cannot take and reopens
 * the room.
 */
#include "textio/free_form.h"

#include <algorithm>

#include "textio/failure.h"
#include "textio/textio.h"

namespace textio {

namespace detail {

void free_line_begin_slow(std::int32_t unit) {
  statement_start();
  // An invalid unit ends the run here, before any statement is begun on it.
  if (!valid_unit_number(unit)) run_fail(kIllegalUnitNumber, "startio");
  channels.begin_statement(unit, statement_kind::list_output);
  unit_make_writable(unit, "list output start");
  channels.line().begin(channels.unit(unit).output);
}

}  // namespace detail

namespace {

// Blank, number, text, blank, number stays under the width, so no pair line ever breaks and a line
// written whole matches the one its items would make.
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
  // Any refusal returns a default room and begins no statement.
  if (between.size() > kShortTextBytes || !channels.idle() || !valid_unit_number(unit)) return {};
  unit_record& record = channels.unit(unit);
  if (!record.last_was_write || !record.output.has_buffer()) return {};
  if (record.output.free_room_size() < kShortPairLineRoom) return {};
  channels.begin_statement(unit, statement_kind::list_output);
  channels.pair_pieces().use_text(between);
  // At least one piece is made, so an open room always has a limit above 0.
  if (channels.pair_pieces().limit() == 0) channels.pair_pieces().make_up_to(1);
  pair_line_room room;
  room.start = record.output.free_room();
  room.out = room.start;
  // The last start with a whole pair line's room behind it: with 1000 bytes free and 40 reserved,
  // 960 bytes in.
  room.last_start = room.start + (record.output.free_room_size() - kShortPairLineRoom);
  room.fronts = channels.pair_pieces().fronts();
  room.backs = channels.pair_pieces().backs();
  room.limit = channels.pair_pieces().limit();
  return room;
}

void pair_line_room_close(std::int32_t unit, pair_line_room room) {
  // Only the bytes written since start are committed; an untouched room commits nothing.
  if (room.out != room.start) {
    channels.unit(unit).output.commit(static_cast<std::size_t>(room.out - room.start));
  }
}

pair_line_room pair_line_outside_room(std::int32_t unit, std::string_view between,
                                      pair_line_room room, std::int32_t first,
                                      std::int32_t second) {
  // What the room holds is committed first, so the item path or a new room begins behind it.
  pair_line_room_close(unit, room);
  const bool short_line = is_small(first) && is_small(second) &&
                          between.size() <= kShortTextBytes;
  // A short pair in the room's space failed only because its numbers had no pieces yet, so they
  // are made up to the larger one and the pair goes into a fresh room.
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

}  // namespace textio
