// Pair lines (free_pair_lines): each the free-form line of a number, the
// text between and a second number, written whole from the ready-made
// pieces (pair_lines.h) straight into the free room of the unit's buffer,
// a run of them at a time, and published together.
#include "textio/flow/pair_lines.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "textio/flow/widest_steps.h"
#if defined(TALLYWEAVE_WIDEST_STEPS)
#include <immintrin.h>
#endif

#include "textio/ending/ending_state.h"
#include "textio/flow/line.h"
#include "textio/flow/free_form.h"
#include "textio/flow/units.h"
#include "textio/textio.h"

namespace textio {

namespace {

// The ready-made pieces of short pair lines, kept for the run; in
// zero-filled storage.
constinit pair_line_pieces pieces;

#if !defined(TALLYWEAVE_WIDEST_STEPS)
void prepare_wide_steps(std::string_view) {}
#endif

static_assert(1 + kSmallNumberWidth + kShortTextBytes + 1 + kSmallNumberWidth < kFreeLineWidth);
static_assert(1 + kSmallNumberWidth + kShortTextBytes < sizeof(pair_line_front));
static_assert(1 + kSmallNumberWidth + 1 < sizeof(pair_line_back));
// Every line written whole has this much free room behind its start.
constexpr std::size_t kShortPairLineRoom = sizeof(pair_line_front) + sizeof(pair_line_back);

// A unit that pair lines may be written on whole, as statements of their
// own, without each one's start: the channels idle, and the unit already
// taking lines.
bool takes_lines_at_once(std::int32_t unit) {
  return channels_idle() && valid_unit_number(unit) && ending_state_of_run.unit(unit).writing();
}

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

// Makes the widest steps' layouts for this text between (below).
void prepare_wide_steps(std::string_view between);

// Where short pair lines go: the free room of the unit's buffer, behind
// the lines already published there.
struct pair_line_room {
  char* start = nullptr;  // the first line not yet published
  char* out = nullptr;    // where the next line goes
  // A line may start up to here, so that its pieces' copies stay inside
  // the buffer.
  const char* last_start = nullptr;
  const pair_line_front* fronts = nullptr;
  const pair_line_back* backs = nullptr;
  // Numbers below it have pieces; 0 while no line may be written whole.
  std::uint32_t limit = 0;
  bool wide = false;  // whether runs may take the widest steps
};

// One short line from its two pieces; returns where the next line goes.
[[gnu::always_inline]] inline char* put_pair_line_pieces(char* out, const pair_line_front& front,
                                                         const pair_line_back& back) {
  std::memcpy(out, front.bytes, sizeof front.bytes);
  out += static_cast<unsigned char>(front.bytes[sizeof front.bytes - 1]);
  std::memcpy(out, back.bytes, sizeof back.bytes);
  return out + static_cast<unsigned char>(back.bytes[sizeof back.bytes - 1]);
}

// The room on `unit` for lines with this text between; limit 0 when the
// lines must go the general way (the text is long, the unit is not yet
// writable or has no buffer). The lines written whole are the statement
// that free_line_begin would begin for each, so the unit must be one it would take without its slow
// start, and the record says so already.
pair_line_room pair_line_room_open(std::int32_t unit, std::string_view between) {
  if (between.size() > kShortTextBytes || !takes_lines_at_once(unit)) return {};
  fd_output& output = ending_state_of_run.unit(unit).output();
  if (!output.has_buffer() || output.free_room_size() < kShortPairLineRoom) return {};
  statement.begin(unit, statement_kind::list_output);
  pieces.use_text(between);
  if (pieces.limit() == 0) pieces.make_up_to(1);
  pair_line_room room;
  room.start = output.free_room();
  room.out = room.start;
  room.last_start = room.start + (output.free_room_size() - kShortPairLineRoom);
  room.fronts = pieces.fronts();
  room.backs = pieces.backs();
  room.limit = pieces.limit();
  room.wide = widest_steps_available();
  if (room.wide) prepare_wide_steps(between);
  return room;
}

// Publishes the lines in the room.
void pair_line_room_close(std::int32_t unit, pair_line_room room) {
  if (room.out != room.start) {
    ending_state_of_run.unit(unit).output().commit(static_cast<std::size_t>(room.out - room.start));
  }
}

// Publishes the lines in the room, writes the pair's line (whole when it
// can be, after making more pieces or making room), and opens the room
// again.
pair_line_room pair_line_outside_room(std::int32_t unit, std::string_view between,
                                      pair_line_room room, std::int32_t first,
                                      std::int32_t second) {
  pair_line_room_close(unit, room);
  const bool short_line = is_small(first) && is_small(second) && between.size() <= kShortTextBytes;
  if (short_line && room.limit > 0 && room.out <= room.last_start) {
    // Only the pieces were missing.
    pieces.make_up_to(static_cast<std::uint32_t>(std::max(first, second)) + 1);
    pair_line_room more = pair_line_room_open(unit, between);
    more.out = put_pair_line_pieces(more.out, more.fronts[first], more.backs[second]);
    return more;
  }
  put_pair_line_by_items(unit, between, first, second);
  return pair_line_room_open(unit, between);
}

// `lines` pair lines made of pieces: the fronts from `front` on upwards,
// the backs from `back` on downwards.
struct pair_line_run {
  const pair_line_front* front;
  const pair_line_back* back;
  std::uint64_t lines;
};

// The lengths every line of a run shares: its front's, and its own.
struct pair_line_lengths {
  std::size_t front;
  std::size_t line;
};

// Each line is made from the two pieces as one copy of its front followed
// by one of its back; the round table is a hundred million such lines.
// Returns where the next line goes.
char* put_pair_lines_by_pieces(char* out, pair_line_run run, pair_line_lengths length) {
  const pair_line_front* front = run.front;
  const pair_line_back* back = run.back;
  for (std::uint64_t k = 0; k < run.lines; ++k, ++front, --back, out += length.line) {
    std::memcpy(out, front->bytes, sizeof front->bytes);
    std::memcpy(out + length.front, back->bytes, sizeof back->bytes);
  }
  return out;
}

#if defined(__SSE2__)
// The same lines, each put together in a register and stored at once: the
// front (zero past its length) joined with the back moved up behind it.
// One store per line instead of two overlapping ones halves the time per
// line. The front's last byte, its length, lands in the register's last
// byte, past the end of a line shorter than the register, where the next
// line's store covers it. The byte shift takes a constant, hence one loop
// for each front length.
template <std::size_t FrontLength>
[[gnu::always_inline]] inline void put_pair_line_joined(char* out, const pair_line_front& front,
                                                        const pair_line_back& back) {
  static_assert(FrontLength < sizeof(pair_line_front));
  const __m128i front_bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(front.bytes));
  const __m128i back_bytes =
      _mm_slli_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(back.bytes)), FrontLength);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(front_bytes, back_bytes));
}

// Lines joined per step of the loop: written out one after the other, so
// that the step's pointer and count updates are shared by all of them. Each
// line's store reaches past its end and the next line's overwrites that, so
// they stay in order.
constexpr std::uint64_t kJoinedLinesPerStep = 8;

template <std::size_t FrontLength>
char* put_pair_lines_joined(char* out, pair_line_run run, std::size_t line_length) {
  const pair_line_front* front = run.front;
  const pair_line_back* back = run.back;
  std::uint64_t k = 0;
  for (; k + kJoinedLinesPerStep <= run.lines; k += kJoinedLinesPerStep) {
    for (std::size_t line = 0; line < kJoinedLinesPerStep; ++line) {
      const auto lines_back = static_cast<std::ptrdiff_t>(line);
      put_pair_line_joined<FrontLength>(out + line * line_length, front[line], back[-lines_back]);
    }
    front += kJoinedLinesPerStep;
    back -= kJoinedLinesPerStep;
    out += kJoinedLinesPerStep * line_length;
  }
  for (; k < run.lines; ++k, ++front, --back, out += line_length) {
    put_pair_line_joined<FrontLength>(out, *front, *back);
  }
  return out;
}

using joined_pair_lines = char* (*)(char*, pair_line_run, std::size_t);

template <std::size_t... FrontLengths>
constexpr std::array<joined_pair_lines, sizeof...(FrontLengths)> joined_pair_lines_table(
    std::index_sequence<FrontLengths...>) {
  return {&put_pair_lines_joined<FrontLengths>...};
}

// One loop for each front length a short pair line can have.
constexpr std::size_t kLongestPairLineFront = 1 + kSmallNumberWidth + kShortTextBytes;
static_assert(kLongestPairLineFront < sizeof(pair_line_front));
constexpr auto kJoinedPairLines =
    joined_pair_lines_table(std::make_index_sequence<kLongestPairLineFront + 1>());
#endif

// The layout of one step of the widest steps (below), where there are any.
struct wide_step_layout;

// What the widest steps need of a run: its layout (null where its lines
// are too long or the processor lacks the steps) and its first line's two
// numbers.
struct wide_run {
  const wide_step_layout* layout;
  std::uint32_t first;
  std::uint32_t second;
};

#if defined(TALLYWEAVE_WIDEST_STEPS)
// Eight lines of a run in two 64-byte stores, made from the spellings of
// their numbers alone: one register holds the four-digit spellings of the
// eight first numbers (one 32-byte load from the table of spellings, as
// the first numbers count up) and of the eight second numbers (another,
// from the eighth line's on, as they count down); a second register holds
// the blank, the line end and the text between. Two byte permutations of
// the two registers give four whole lines each. Loads, not stores, bound
// this loop: 64 bytes of loads for eight lines, where ready-made fronts
// and backs took 128. It needs lines of at most 16 bytes (four to a store)
// and a processor with 512-bit byte permutations, asked once.
constexpr std::size_t kWideBytes = 64;
constexpr std::size_t kWideLines = 8;
constexpr std::size_t kLinesPerStore = kWideLines / 2;
constexpr std::size_t kLongestWideLine = kWideBytes / kLinesPerStore;
constexpr std::size_t kSpellingsBytes = kWideLines * kSmallNumberWidth;
static_assert(2 * kSpellingsBytes == kWideBytes);
static_assert(sizeof(detail::kFourDigits.digits[0]) == kSmallNumberWidth);

// The second register's bytes: where the blank, the line end and the text
// between lie (a permutation index of 64 and up picks a byte of it).
constexpr std::size_t kBlankAt = 0;
constexpr std::size_t kLineEndAt = 1;
constexpr std::size_t kTextAt = 2;
static_assert(kTextAt + kShortTextBytes <= kWideBytes);

using wide_store_layout = std::array<std::uint8_t, kWideBytes>;
struct wide_step_layout {
  wide_store_layout stores[2];
};

// The layouts of one text between, a pair of stores for each digit count
// of the two numbers, and the register of its blank, line end and text.
// Made when the text in use changes (at most 2 KB of work); a line longer
// than kLongestWideLine has none.
class wide_step_layouts {
 public:
  void use_text(std::string_view between) {
    if (made_ && between == std::string_view(text_.data() + kTextAt, text_size_)) return;
    text_ = {};
    text_[kBlankAt] = ' ';
    text_[kLineEndAt] = '\n';
    std::memcpy(text_.data() + kTextAt, between.data(), between.size());
    text_size_ = between.size();
    for (std::size_t first = 1; first <= kSmallNumberWidth; ++first) {
      for (std::size_t second = 1; second <= kSmallNumberWidth; ++second) {
        layouts_[first][second] = layout_of(first, second);
      }
    }
    made_ = true;
  }

  const char* text() const { return text_.data(); }
  // The layout of lines whose numbers have these digit counts, null where
  // such lines are too long for the widest steps.
  const wide_step_layout* layout(std::size_t first_digits, std::size_t second_digits) const {
    if (line_length(first_digits, second_digits) > kLongestWideLine) return nullptr;
    return &layouts_[first_digits][second_digits];
  }

 private:
  std::size_t line_length(std::size_t first_digits, std::size_t second_digits) const {
    return pair_line_front_length(first_digits, text_size_) + pair_line_back_length(second_digits);
  }

  // Where each byte of the two stores comes from: index 0-31 a byte of the
  // first numbers' spellings (line by line), 32-63 one of the second
  // numbers' (the eighth line's first), 64 and up one of the text
  // register. Bytes past a store's four lines are the next store's to
  // overwrite; they take byte 0.
  wide_step_layout layout_of(std::size_t first_digits, std::size_t second_digits) const {
    wide_step_layout layout{};
    const std::size_t length = line_length(first_digits, second_digits);
    if (length > kLongestWideLine) return layout;
    for (std::size_t store = 0; store < 2; ++store) {
      for (std::size_t at = 0; at < kLinesPerStore * length; ++at) {
        const std::size_t line = store * kLinesPerStore + at / length;
        layout.stores[store][at] =
            static_cast<std::uint8_t>(source_of(line, at % length, first_digits, second_digits));
      }
    }
    return layout;
  }

  // The source of one column of line `line` (0-7) of a step.
  std::size_t source_of(std::size_t line, std::size_t column, std::size_t first_digits,
                        std::size_t second_digits) const {
    const std::size_t first_end = 1 + first_digits;
    const std::size_t second_start = pair_line_front_length(first_digits, text_size_) + 1;
    const std::size_t second_end = second_start + second_digits;
    if (column == 0 || column == second_start - 1) return kWideBytes + kBlankAt;
    if (column < first_end) {
      return line * kSmallNumberWidth + (kSmallNumberWidth - first_digits) + (column - 1);
    }
    if (column < second_start - 1) return kWideBytes + kTextAt + (column - first_end);
    if (column < second_end) {
      return kSpellingsBytes + (kWideLines - 1 - line) * kSmallNumberWidth +
             (kSmallNumberWidth - second_digits) + (column - second_start);
    }
    return kWideBytes + kLineEndAt;
  }

  bool made_ = false;
  std::array<char, kWideBytes> text_{};
  std::size_t text_size_ = 0;
  wide_step_layout layouts_[kSmallNumberWidth + 1][kSmallNumberWidth + 1] = {};
};

constinit wide_step_layouts wide_layouts;

void prepare_wide_steps(std::string_view between) { wide_layouts.use_text(between); }

// The sixteen spellings of a step in one register: the eight first
// numbers' from `first` on, the eight second numbers' from `second_from`
// (the eighth line's) on.
TALLYWEAVE_WIDEST_STEPS_TARGET inline __m512i spellings_of_step(
    const char (*first)[kSmallNumberWidth], const char (*second_from)[kSmallNumberWidth]) {
  constexpr __mmask8 kUpperHalf = 0xF0;  // the upper four of eight 64-bit lanes
  return _mm512_mask_broadcast_i64x4(
      _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(first))),
      kUpperHalf, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(second_from)));
}

// The mask of a store's first `bytes` bytes, 0 to 64.
TALLYWEAVE_WIDEST_STEPS_TARGET inline __mmask64 first_bytes(std::size_t bytes) {
  return bytes >= kWideBytes ? ~__mmask64{0} : (__mmask64{1} << bytes) - 1;
}

// Writes the run's lines eight at a time; returns how many lines it wrote
// (the rest are the caller's). Whole stores go while both fit before
// `end`; the last lines (fewer than eight, or those near `end`) go in
// stores that hold only their own bytes. A step's loads reach seven
// numbers past the first one and before the second one, so a step near
// either end of the table of spellings is left to the caller.
TALLYWEAVE_WIDEST_STEPS_TARGET std::uint64_t put_pair_lines_eight_at_a_time(
    char* out, const char* end, wide_run wide, std::uint64_t lines, std::size_t line_length) {
  const __m512i first_store = _mm512_loadu_si512(wide.layout->stores[0].data());
  const __m512i second_store = _mm512_loadu_si512(wide.layout->stores[1].data());
  const __m512i text = _mm512_loadu_si512(wide_layouts.text());
  const auto& spellings = detail::kFourDigits.digits;
  const std::size_t store_bytes = kLinesPerStore * line_length;
  const auto room_needed = static_cast<std::ptrdiff_t>(store_bytes + kWideBytes);
  std::uint64_t written = 0;
  for (; written + kWideLines <= lines && end - out >= room_needed;
       written += kWideLines, out += 2 * store_bytes) {
    const __m512i step = spellings_of_step(spellings + (wide.first + written),
                                           spellings + (wide.second - written - (kWideLines - 1)));
    _mm512_storeu_si512(out, _mm512_permutex2var_epi8(step, first_store, text));
    _mm512_storeu_si512(out + store_bytes, _mm512_permutex2var_epi8(step, second_store, text));
  }
  while (written < lines) {
    const auto first = static_cast<std::uint32_t>(wide.first + written);
    const auto second = static_cast<std::uint32_t>(wide.second - written);
    if (first + kWideLines > kSmallNumberLimit || second + 1 < kWideLines) break;
    const std::uint64_t step_lines = std::min<std::uint64_t>(lines - written, kWideLines);
    const std::size_t step_bytes = step_lines * line_length;
    const __m512i step =
        spellings_of_step(spellings + first, spellings + (second - (kWideLines - 1)));
    _mm512_mask_storeu_epi8(out, first_bytes(std::min(step_bytes, store_bytes)),
                            _mm512_permutex2var_epi8(step, first_store, text));
    if (step_bytes > store_bytes) {
      _mm512_mask_storeu_epi8(out + store_bytes, first_bytes(step_bytes - store_bytes),
                              _mm512_permutex2var_epi8(step, second_store, text));
    }
    written += step_lines;
    out += step_bytes;
  }
  return written;
}
#endif

// Writes a run of lines of one length; `wide` says whether and how the
// widest steps may take it.
char* put_pair_lines_at_stride(char* out, const char* end, wide_run wide, pair_line_run run,
                               pair_line_lengths length) {
#if defined(TALLYWEAVE_WIDEST_STEPS)
  if (wide.layout != nullptr) {
    const std::uint64_t written =
        put_pair_lines_eight_at_a_time(out, end, wide, run.lines, length.line);
    out += written * length.line;
    run = {run.front + written, run.back - written, run.lines - written};
  }
#else
  static_cast<void>(end);
  static_cast<void>(wide);
#endif
#if defined(__SSE2__)
  // The whole line, and not the front's length byte, must lie in the one
  // register.
  if (length.line < sizeof(pair_line_front)) {
    return kJoinedPairLines[length.front](out, run, length.line);
  }
#endif
  return put_pair_lines_by_pieces(out, run, length);
}

// The number of the same digit count as `value` (below kSmallNumberLimit)
// that is the smallest, and the one that is the largest.
constexpr std::uint32_t smallest_of_its_digits(std::uint32_t value) {
  return value < 10 ? 0 : value < 100 ? 10 : value < 1000 ? 100 : 1000;
}
constexpr std::uint32_t largest_of_its_digits(std::uint32_t value) {
  return value < 10 ? 9 : value < 100 ? 99 : value < 1000 ? 999 : 9999;
}

// Hands the pair lines of free_pair_lines to the unit: one at a time, or a
// run of them with a fixed sum. The room's state is copied into locals for
// each line or run, whose addresses are never taken, so that the line
// stores cannot alias them and they stay in registers.
class pair_line_writer {
 public:
  pair_line_writer(std::int32_t unit, std::string_view between)
      : unit_(unit), between_(between), room_(pair_line_room_open(unit, between)) {}
  // One writer per call: a copy would leave the lines it writes unpublished.
  pair_line_writer(const pair_line_writer&) = delete;
  pair_line_writer& operator=(const pair_line_writer&) = delete;

  // The line of `first`, the text, `second`.
  void operator()(std::int32_t first, std::int32_t second) {
    if (fits_whole(first, second, room_.limit, room_.out, room_.last_start)) [[likely]] {
      room_.out = put_pair_line_pieces(room_.out, room_.fronts[first], room_.backs[second]);
      return;
    }
    room_ = pair_line_outside_room(unit_, between_, room_, first, second);
  }

  // The lines of i and sum - i for i from `first` to `last` (both i and
  // sum - i 32-bit values). Where neither number changes its digit count,
  // the lines all have one length, so each goes at a fixed distance from
  // the last, with no length to read first.
  void run(std::int32_t first, std::int32_t last, std::int32_t sum) {
    std::int64_t i = first;
    while (i <= last) {
      const std::int64_t j = std::int64_t{sum} - i;
      char* out = room_.out;
      const std::uint32_t limit = room_.limit;
      if (!fits_whole(i, j, limit, out, room_.last_start)) [[unlikely]] {
        (*this)(static_cast<std::int32_t>(i), static_cast<std::int32_t>(j));
        ++i;
        continue;
      }
      const auto i_small = static_cast<std::uint32_t>(i);
      const auto j_small = static_cast<std::uint32_t>(j);
      const pair_line_front* front = room_.fronts + i_small;
      const pair_line_back* back = room_.backs + j_small;
      // The lengths the pieces hold, worked out: the widest steps never
      // read the pieces, which then stay out of the cache.
      const std::size_t i_digits = small_number_digit_count(i_small);
      const std::size_t j_digits = small_number_digit_count(j_small);
      const std::size_t front_length = pair_line_front_length(i_digits, between_.size());
      const std::size_t line_length = front_length + pair_line_back_length(j_digits);
      std::uint64_t lines = static_cast<std::uint64_t>(last - i) + 1;
      lines = std::min<std::uint64_t>(lines, largest_of_its_digits(i_small) - i_small + 1);
      lines = std::min<std::uint64_t>(lines, limit - i_small);
      lines = std::min<std::uint64_t>(lines, j_small - smallest_of_its_digits(j_small) + 1);
      lines = std::min<std::uint64_t>(
          lines, static_cast<std::uint64_t>(room_.last_start - out) / line_length + 1);
      const wide_run wide{wide_layout(i_digits, j_digits), i_small, j_small};
      room_.out = put_pair_lines_at_stride(out, room_.last_start + kShortPairLineRoom, wide,
                                           {front, back, lines}, {front_length, line_length});
      i += static_cast<std::int64_t>(lines);
    }
  }

  // Publishes the lines written.
  void close() { pair_line_room_close(unit_, room_); }

 private:
  // The widest steps' layout for lines whose numbers have these digit
  // counts, if any.
  const wide_step_layout* wide_layout(std::size_t first_digits, std::size_t second_digits) const {
#if defined(TALLYWEAVE_WIDEST_STEPS)
    if (room_.wide) return wide_layouts.layout(first_digits, second_digits);
#else
    static_cast<void>(first_digits);
    static_cast<void>(second_digits);
#endif
    return nullptr;
  }

  static bool fits_whole(std::int64_t first, std::int64_t second, std::uint32_t limit,
                         const char* out, const char* last_start) {
    return first >= 0 && second >= 0 && first < limit && second < limit && out <= last_start;
  }

  std::int32_t unit_;
  std::string_view between_;
  pair_line_room room_;
};

}  // namespace

// A sink writes each run, or each pair, in a room of its own: the rooms
// are a few per round, and each run is thousands of lines.
void pair_line_sink::operator()(std::int32_t first, std::int32_t second) {
  pair_line_writer writer(unit_, between_);
  writer(first, second);
  writer.close();
}

void pair_line_sink::run(std::int32_t first, std::int32_t last, std::int32_t sum) {
  pair_line_writer writer(unit_, between_);
  writer.run(first, last, sum);
  writer.close();
}

}  // namespace textio
