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
// Runs of lines four at a time where the processor can (x86-64 with
// 512-bit byte permutations, found out as the run goes).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TALLYWEAVE_WIDE_PAIR_LINES 1
#include <immintrin.h>
#endif

#include "textio/ending/ending_state.h"
#include "textio/flow/line.h"
#include "textio/flow/free_form.h"
#include "textio/flow/testing.h"
#include "textio/flow/units.h"
#include "textio/textio.h"

namespace textio {

namespace {

// The ready-made pieces of short pair lines, kept for the run; in
// zero-filled storage.
constinit pair_line_pieces pieces;

// Whether runs of lines may take the widest steps (below): asked of the
// processor once; tests turn it off to reach the other way.
#if defined(TALLYWEAVE_WIDE_PAIR_LINES)
constinit int wide_pair_lines_state = -1;  // -1: not asked yet

bool wide_pair_lines_available() {
  if (wide_pair_lines_state < 0) {
    wide_pair_lines_state = __builtin_cpu_supports("avx512vbmi") ? 1 : 0;
  }
  return wide_pair_lines_state == 1;
}
#else
constexpr bool wide_pair_lines_available() { return false; }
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

// Where short pair lines go: the free room of the unit's buffer, behind
// the lines already published there.
struct pair_line_room {
  char* start = nullptr;  // the first line not yet published
  char* out = nullptr;    // where the next line goes
  // A line may start up to here, so that its pieces' copies stay inside
  // the buffer.
  const char* last_start = nullptr;
  const pair_line_front* fronts = nullptr;
  const pair_line_short_front* short_fronts = nullptr;  // null: the text is too long
  const pair_line_back* backs = nullptr;
  // Numbers below it have pieces; 0 while no line may be written whole.
  std::uint32_t limit = 0;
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
  pieces.use_text(between, wide_pair_lines_available());
  if (pieces.limit() == 0) pieces.make_up_to(1);
  pair_line_room room;
  room.start = output.free_room();
  room.out = room.start;
  room.last_start = room.start + (output.free_room_size() - kShortPairLineRoom);
  room.fronts = pieces.fronts();
  room.short_fronts = pieces.short_fronts();
  room.backs = pieces.backs();
  room.limit = pieces.limit();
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

#if defined(TALLYWEAVE_WIDE_PAIR_LINES)
// Eight lines of a run in two 64-byte stores: two byte permutations take
// each line's front from eight short fronts in a row and its back from the
// eight backs below the first, each set in one 64-byte register, so that
// eight lines cost two loads, two permutations and two stores. It needs a
// text short enough for short fronts, lines of at most 16 bytes (four to a
// store) and a processor with 512-bit byte permutations, asked once.
constexpr std::size_t kWideBytes = 64;
constexpr std::size_t kWideLines = 8;
constexpr std::size_t kLinesPerStore = kWideLines / 2;
constexpr std::size_t kShortFrontBytes = sizeof(pair_line_short_front);
constexpr std::size_t kBackBytes = sizeof(pair_line_back);
static_assert(kWideLines * kShortFrontBytes == kWideBytes && kWideLines * kBackBytes == kWideBytes);
constexpr std::size_t kLongestWideLine = kWideBytes / kLinesPerStore;
constexpr std::size_t kLongestBack = 1 + kSmallNumberWidth + 1;

// Where each byte of one of a step's two stores comes from, for lines
// whose front is `front_length` long out of `line_length`: index 0-63 a
// byte of the eight fronts, 64 and up one of the eight backs, the last
// line's back first. Bytes past the store's four lines are the next
// store's to overwrite; they take byte 0.
using wide_store_layout = std::array<std::uint8_t, kWideBytes>;
struct wide_step_layout {
  wide_store_layout stores[2];
};

constexpr wide_step_layout wide_step_layout_of(std::size_t front_length, std::size_t line_length) {
  wide_step_layout layout{};
  for (std::size_t store = 0; store < 2; ++store) {
    for (std::size_t at = 0; at < kLinesPerStore * line_length; ++at) {
      const std::size_t line = store * kLinesPerStore + at / line_length;
      const std::size_t column = at % line_length;
      layout.stores[store][at] = static_cast<std::uint8_t>(
          column < front_length
              ? line * kShortFrontBytes + column
              : kWideBytes + (kWideLines - 1 - line) * kBackBytes + (column - front_length));
    }
  }
  return layout;
}

// Every layout a run of short lines can have, made when compiled, by the
// front's length and the back's.
constexpr auto kWideStepLayouts = [] {
  std::array<std::array<wide_step_layout, kLongestBack + 1>, kShortFrontBytes + 1> layouts{};
  for (std::size_t front = 1; front <= kShortFrontBytes; ++front) {
    for (std::size_t back = 1; back <= kLongestBack && front + back <= kLongestWideLine; ++back) {
      layouts[front][back] = wide_step_layout_of(front, front + back);
    }
  }
  return layouts;
}();

// Writes the run's lines eight at a time, their fronts the short ones from
// `front` on, while both stores fit before `end`; returns how many lines
// it wrote. The rest are the caller's.
[[gnu::target("avx512f,avx512bw,avx512vbmi")]] std::uint64_t put_pair_lines_eight_at_a_time(
    char* out, const char* end, const pair_line_short_front* front, pair_line_run run,
    pair_line_lengths length) {
  const wide_step_layout& layout = kWideStepLayouts[length.front][length.line - length.front];
  const __m512i first_store = _mm512_loadu_si512(layout.stores[0].data());
  const __m512i second_store = _mm512_loadu_si512(layout.stores[1].data());
  const pair_line_back* back = run.back;
  const std::size_t store_bytes = kLinesPerStore * length.line;
  const auto room_needed = static_cast<std::ptrdiff_t>(store_bytes + kWideBytes);
  std::uint64_t written = 0;
  for (; written + kWideLines <= run.lines && end - out >= room_needed;
       written += kWideLines, front += kWideLines, back -= kWideLines, out += 2 * store_bytes) {
    const __m512i fronts = _mm512_loadu_si512(front);
    const __m512i backs = _mm512_loadu_si512(back - (kWideLines - 1));
    _mm512_storeu_si512(out, _mm512_permutex2var_epi8(fronts, first_store, backs));
    _mm512_storeu_si512(out + store_bytes, _mm512_permutex2var_epi8(fronts, second_store, backs));
  }
  return written;
}

// Short fronts are made only where the widest steps are available
// (wide_pair_lines_available), so a run that has them may take them.
bool run_takes_wide_steps(const pair_line_short_front* short_front, pair_line_run run,
                          pair_line_lengths length) {
  return short_front != nullptr && run.lines >= kWideLines && length.line <= kLongestWideLine &&
         length.front <= kShortFrontBytes && length.line - length.front <= kLongestBack;
}
#endif

// `short_front`: the short front of the run's first line, the rest after
// it; null when the text is too long for short fronts.
char* put_pair_lines_at_stride(char* out, const char* end, const pair_line_short_front* short_front,
                               pair_line_run run, pair_line_lengths length) {
#if defined(TALLYWEAVE_WIDE_PAIR_LINES)
  if (run_takes_wide_steps(short_front, run, length)) {
    const std::uint64_t written =
        put_pair_lines_eight_at_a_time(out, end, short_front, run, length);
    out += written * length.line;
    run = {run.front + written, run.back - written, run.lines - written};
  }
#else
  static_cast<void>(end);
  static_cast<void>(short_front);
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
      const std::size_t front_length =
          static_cast<unsigned char>(front->bytes[sizeof front->bytes - 1]);
      const std::size_t line_length =
          front_length + static_cast<unsigned char>(back->bytes[sizeof back->bytes - 1]);
      std::uint64_t lines = static_cast<std::uint64_t>(last - i) + 1;
      lines = std::min<std::uint64_t>(lines, largest_of_its_digits(i_small) - i_small + 1);
      lines = std::min<std::uint64_t>(lines, limit - i_small);
      lines = std::min<std::uint64_t>(lines, j_small - smallest_of_its_digits(j_small) + 1);
      lines = std::min<std::uint64_t>(
          lines, static_cast<std::uint64_t>(room_.last_start - out) / line_length + 1);
      const pair_line_short_front* short_front =
          room_.short_fronts != nullptr ? room_.short_fronts + i_small : nullptr;
      room_.out = put_pair_lines_at_stride(out, room_.last_start + kShortPairLineRoom, short_front,
                                           {front, back, lines}, {front_length, line_length});
      i += static_cast<std::int64_t>(lines);
    }
  }

  // Publishes the lines written.
  void close() { pair_line_room_close(unit_, room_); }

 private:
  static bool fits_whole(std::int64_t first, std::int64_t second, std::uint32_t limit,
                         const char* out, const char* last_start) {
    return first >= 0 && second >= 0 && first < limit && second < limit && out <= last_start;
  }

  std::int32_t unit_;
  std::string_view between_;
  pair_line_room room_;
};

}  // namespace

void testing::set_wide_pair_lines(bool allowed) {
#if defined(TALLYWEAVE_WIDE_PAIR_LINES)
  wide_pair_lines_state = -1;
  if (!allowed) wide_pair_lines_state = 0;
#else
  static_cast<void>(allowed);
#endif
}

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
