#include "textio/free_form.h"

#include <algorithm>

#include "textio/failure.h"
#include "textio/textio.h"

namespace textio {

namespace detail {

void free_line_begin_slow(std::int32_t unit) {
  statement_start();
  if (!valid_unit_number(unit)) run_fail(kIllegalUnitNumber, "startio");
  channels.begin_statement(unit, statement_kind::list_output);
  unit_make_writable(unit, "list output start");
  channels.line().begin(channels.unit(unit).output);
}

}  // namespace detail

namespace {

// A pair line is written whole when both numbers are below
// kSmallNumberLimit and the text between has at most kShortTextBytes
// characters: the line then has at most 1 + 4 + 8 + 1 + 4 characters, so
// no item can reach the width and the break test has nothing to decide.
constexpr std::size_t kShortTextBytes = 8;
static_assert(1 + kSmallNumberWidth + kShortTextBytes + 1 + kSmallNumberWidth < kFreeLineWidth);

// The ready-made pieces of the short pair lines for one text between the
// numbers: for each small number, its blank and digits followed by the
// text (a line's front), and its blank, digits and line end (a line's
// back). Each is copied whole and may run past its length, which its last
// byte holds. Made as far as the numbers met so far need.
struct line_piece_front {
  char bytes[16];
};
struct line_piece_back {
  char bytes[8];
};
static_assert(1 + kSmallNumberWidth + kShortTextBytes < sizeof(line_piece_front));
static_assert(1 + kSmallNumberWidth + 1 < sizeof(line_piece_back));
// Every line has this much free room behind its start.
constexpr std::size_t kShortPairLineRoom = sizeof(line_piece_front) + sizeof(line_piece_back);
constexpr std::size_t kShortFrontBytes = 8;
constexpr std::size_t kLongestShortPairLine =
    1 + kSmallNumberWidth + kShortTextBytes + 1 + kSmallNumberWidth + 1;

class pair_line_pieces {
 public:
  // Numbers below limit() have their pieces.
  std::uint32_t limit() const { return limit_; }
  const line_piece_front* fronts() const { return fronts_; }
  const line_piece_back* backs() const { return backs_; }

  // Starts over when the text between differs from the one the pieces hold.
  void use_text(std::string_view between) {
    if (limit_ > 0 && between == std::string_view(between_, between_size_)) return;
    limit_ = 0;
    between_size_ = between.size();
    if (!between.empty()) std::memcpy(between_, between.data(), between.size());
  }

  // Makes the pieces of every number below `needed`, at most
  // kSmallNumberLimit.
  void make_up_to(std::uint32_t needed) {
    std::uint32_t limit = limit_ < kFirstLimit ? kFirstLimit : 2 * limit_;
    if (limit < needed) limit = needed;
    if (limit > kSmallNumberLimit) limit = kSmallNumberLimit;
    for (std::uint32_t value = limit_; value < limit; ++value) make(value);
    limit_ = limit;
  }

 private:
  static constexpr std::uint32_t kFirstLimit = 128;

  void make(std::uint32_t value) {
    const std::size_t digit_count = small_number_digit_count(value);
    char* front = fronts_[value].bytes;
    std::memset(front, ' ', sizeof(line_piece_front));
    copy_small_number(front + 1, value, digit_count);
    if (between_size_ > 0) std::memcpy(front + 1 + digit_count, between_, between_size_);
    front[sizeof(line_piece_front) - 1] = static_cast<char>(1 + digit_count + between_size_);
    char* back = backs_[value].bytes;
    std::memset(back, ' ', sizeof(line_piece_back));
    copy_small_number(back + 1, value, digit_count);
    back[1 + digit_count] = '\n';
    back[sizeof(line_piece_back) - 1] = static_cast<char>(1 + digit_count + 1);
  }

  char between_[kShortTextBytes] = {};
  std::size_t between_size_ = 0;
  std::uint32_t limit_ = 0;
  line_piece_front fronts_[kSmallNumberLimit] = {};
  line_piece_back backs_[kSmallNumberLimit] = {};
};

pair_line_pieces pieces;

void put_pair_line_by_items(std::int32_t unit, integer_pair pair, std::string_view between) {
  free_line_begin(unit);
  free_put_integer(pair.first);
  free_put_text(between);
  free_put_integer(pair.second);
  free_line_end();
}

// Writes lines for pairs[done..end) while both numbers are below `limit`,
// copying `FrontBytes` of each front; returns the end of the last line and
// sets `done` past it.
template <std::size_t FrontBytes>
char* put_pieces(char* out, std::span<const integer_pair> pairs, std::size_t& done,
                 std::size_t end, std::uint32_t limit) {
  const line_piece_front* const fronts = pieces.fronts();
  const line_piece_back* const backs = pieces.backs();
  for (; done < end; ++done) {
    // A negative number turns into one far above any limit.
    const auto first = static_cast<std::uint32_t>(pairs[done].first);
    const auto second = static_cast<std::uint32_t>(pairs[done].second);
    if (first >= limit || second >= limit) break;
    const line_piece_front& front = fronts[first];
    std::memcpy(out, front.bytes, FrontBytes);
    out += static_cast<unsigned char>(front.bytes[sizeof front.bytes - 1]);
    const line_piece_back& back = backs[second];
    std::memcpy(out, back.bytes, sizeof back.bytes);
    out += static_cast<unsigned char>(back.bytes[sizeof back.bytes - 1]);
  }
  return out;
}

// Writes the short lines at the front of `pairs` straight into the free
// room of the unit's buffer while they fit, and publishes them together
// with one store once they are all in place, as whole lines; returns how
// many it wrote. Only called right after a line on the same unit went the
// general way, so the unit is writable and the statement record already
// describes these lines.
std::size_t put_short_pair_lines(std::int32_t unit, std::span<const integer_pair> pairs,
                                 std::string_view between) {
  fd_output& output = channels.unit(unit).output;
  if (!output.has_buffer() || output.free_room_size() < kShortPairLineRoom) return 0;
  pieces.use_text(between);
  // Most texts between (" v") leave the front within one 8-byte copy.
  const bool short_fronts = 1 + kSmallNumberWidth + between.size() <= kShortFrontBytes;
  char* const start = output.free_room();
  // A line may start up to here: its pieces' copies stay inside the room.
  char* const last_start = start + (output.free_room_size() - kShortPairLineRoom);
  char* out = start;
  std::size_t done = 0;
  while (done < pairs.size() && out <= last_start) {
    // So many lines fit in any case, however long each is.
    const auto sure_to_fit =
        static_cast<std::size_t>(last_start - out) / kLongestShortPairLine + 1;
    const std::size_t end = std::min(pairs.size(), done + sure_to_fit);
    out = short_fronts ? put_pieces<kShortFrontBytes>(out, pairs, done, end, pieces.limit())
                       : put_pieces<sizeof(line_piece_front)>(out, pairs, done, end,
                                                              pieces.limit());
    if (done < end) {
      const std::uint32_t largest = std::max(static_cast<std::uint32_t>(pairs[done].first),
                                             static_cast<std::uint32_t>(pairs[done].second));
      if (largest >= kSmallNumberLimit) break;
      pieces.make_up_to(largest + 1);
    }
  }
  output.commit(static_cast<std::size_t>(out - start));
  return done;
}

}  // namespace

void free_pair_lines(std::int32_t unit, std::span<const integer_pair> pairs,
                     std::string_view between) {
  std::size_t next = 0;
  while (next < pairs.size()) {
    // The general way: the first line (which begins the statement, makes
    // the unit writable and its buffer), a line with a large or negative
    // number, and the line that meets the buffer's end.
    put_pair_line_by_items(unit, pairs[next++], between);
    if (between.size() <= kShortTextBytes) {
      next += put_short_pair_lines(unit, pairs.subspan(next), between);
    }
  }
}

}  // namespace textio
