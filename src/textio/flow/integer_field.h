// An integer in a field of fixed width, right-aligned or, when it does
// not fit, asterisks; and the fixed-size block fills that put a field and
// its blanks with a few moves. Inline: every formatted cell goes through
// here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "textio/text/decimal.h"

namespace textio::detail {

// Fields of up to this many characters, with their owed blanks, are filled
// by fixed-size copies instead of calls that fill a given count; the copies
// may run past the field into the room reserved behind it.
inline constexpr std::size_t kFillBlock = 16;
inline constexpr char kBlankBlock[kFillBlock + 1] = "                ";
inline constexpr char kAsteriskBlock[kFillBlock + 1] = "****************";

// Room to reserve for `used` characters of fields and blanks.
constexpr std::size_t fill_room(std::size_t used) { return used + kFillBlock; }

inline void fill_from_block(char* out, std::size_t count, const char (&block)[kFillBlock + 1]) {
  if (count <= kFillBlock) {
    std::memcpy(out, block, kFillBlock);
  } else {
    std::memset(out, block[0], count);
  }
}

// Whether `value` with its sign fits into `width` characters: a magnitude
// fits into i digits when it is below 10 to the power i.
inline bool integer_fits(std::uint32_t magnitude, std::size_t sign, std::size_t width) {
  if (width < sign) return false;
  const std::size_t digit_room = width - sign;
  return digit_room >= kMaxDecimalDigits || magnitude < detail::kPowersOfTen64[digit_room];
}

// Writes `value` right-aligned into the `width` blanks that start at
// `field`, or `width` asterisks when its sign and digits need more room.
// The room reserved must reach fill_room past the field's start.
inline void write_integer_field(char* field, std::size_t width, std::int32_t value) {
  const std::uint32_t magnitude = magnitude_of(value);
  const std::size_t sign = value < 0 ? 1 : 0;
  if (!integer_fits(magnitude, sign, width)) {
    fill_from_block(field, width, kAsteriskBlock);
    return;
  }
  char* first = write_decimal_backward(field + width, magnitude);
  if (sign != 0) first[-1] = '-';
}

}  // namespace textio::detail
