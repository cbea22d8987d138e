// Decimal spelling of integer magnitudes, shared by free-form and formatted
// lines. The fast path writes two digits at a time from a table, right to
// left, straight into the caller's buffer; the naive spelling is kept beside
// it as the reference the tests compare against.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace textio {

// 2147483648, the largest magnitude of a signed 32-bit value, has ten digits.
inline constexpr int kMaxDecimalDigits = 10;

// The magnitude of a signed value, taken in an unsigned type so that the
// most negative value has one (-2147483648 gives 2147483648) without
// overflow.
constexpr std::uint32_t magnitude_of(std::int32_t value) {
  return value < 0 ? 0u - static_cast<std::uint32_t>(value)
                   : static_cast<std::uint32_t>(value);
}
constexpr std::uint64_t magnitude_of(std::int64_t value) {
  return value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                   : static_cast<std::uint64_t>(value);
}

namespace detail {
inline constexpr std::uint64_t kPowersOfTen64[20] = {1ULL,
                                                     10ULL,
                                                     100ULL,
                                                     1000ULL,
                                                     10000ULL,
                                                     100000ULL,
                                                     1000000ULL,
                                                     10000000ULL,
                                                     100000000ULL,
                                                     1000000000ULL,
                                                     10000000000ULL,
                                                     100000000000ULL,
                                                     1000000000000ULL,
                                                     10000000000000ULL,
                                                     100000000000000ULL,
                                                     1000000000000000ULL,
                                                     10000000000000000ULL,
                                                     100000000000000000ULL,
                                                     1000000000000000000ULL,
                                                     10000000000000000000ULL};
}  // namespace detail

// Number of decimal digits of `magnitude`; 0 has one digit. The bit width
// gives the count or one more (1233 / 4096 is just above log10(2)); one
// comparison with a power of ten settles it, with no loop and no division.
template <typename Unsigned>
constexpr int decimal_digit_count(Unsigned magnitude) {
  const auto wide = static_cast<std::uint64_t>(magnitude) | 1;  // 0 has a digit, as 1 does
  const auto bits = static_cast<int>(std::bit_width(wide));
  const int guess = (bits * 1233) >> 12;
  return guess + 1 - (wide < detail::kPowersOfTen64[guess] ? 1 : 0);
}

namespace detail {
struct digit_pairs_table {
  char pairs[200];
  constexpr digit_pairs_table() : pairs() {
    for (int i = 0; i < 100; ++i) {
      pairs[2 * i] = static_cast<char>('0' + i / 10);
      pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
};
inline constexpr digit_pairs_table kDigitPairs{};
}  // namespace detail

// Writes the digits of `magnitude` so that the last one lands just before
// `end` and returns where the first one went. The caller provides room for
// decimal_digit_count(magnitude) characters.
template <typename Unsigned>
inline char* write_decimal_backward(char* end, Unsigned magnitude) {
  while (magnitude >= 100) {
    const auto pair = static_cast<unsigned>(magnitude % 100) * 2;
    magnitude /= 100;
    end -= 2;
    end[0] = detail::kDigitPairs.pairs[pair];
    end[1] = detail::kDigitPairs.pairs[pair + 1];
  }
  const auto last = static_cast<unsigned>(magnitude);
  if (last >= 10) {
    end -= 2;
    end[0] = detail::kDigitPairs.pairs[last * 2];
    end[1] = detail::kDigitPairs.pairs[last * 2 + 1];
  } else {
    *--end = static_cast<char>('0' + last);
  }
  return end;
}

// The spellings of 0 to 9999, each left-aligned in four characters, so that
// the numbers schedules are made of (competitors and rounds) are written by
// one fixed-size copy.
inline constexpr std::uint32_t kSmallNumberLimit = 10000;
inline constexpr std::size_t kSmallNumberWidth = 4;

namespace detail {
struct small_number_table {
  char spelling[kSmallNumberLimit][kSmallNumberWidth];
  constexpr small_number_table() : spelling() {
    for (std::uint32_t value = 0; value < kSmallNumberLimit; ++value) {
      char digits[kSmallNumberWidth] = {};
      int count = 0;
      std::uint32_t rest = value;
      do {
        digits[count++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
      } while (rest != 0);
      for (int i = 0; i < count; ++i) spelling[value][i] = digits[count - 1 - i];
    }
  }
};
inline constexpr small_number_table kSmallNumbers{};
}  // namespace detail

// Digits of a value below kSmallNumberLimit.
constexpr std::size_t small_number_digit_count(std::uint32_t value) {
  return 1 + std::size_t{value >= 10} + std::size_t{value >= 100} + std::size_t{value >= 1000};
}

// Copies the spelling of a value below kSmallNumberLimit to `out`, which
// needs kSmallNumberWidth characters of room; only the first
// small_number_digit_count(value) of them are the number.
inline void copy_small_number(char* out, std::uint32_t value) {
  std::memcpy(out, detail::kSmallNumbers.spelling[value], kSmallNumberWidth);
}

// One digit at a time, the obvious way: the reference for the fast path.
std::string decimal_digits_naive(std::uint64_t magnitude);

}  // namespace textio
