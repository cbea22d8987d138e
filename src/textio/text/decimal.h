// Decimal spelling of integer magnitudes, shared by free-form and formatted
// lines and the failure report: digits are copied from one table of
// four-digit spellings straight into the caller's buffer, longer numbers
// four digits at a time from the right.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace textio {

// 2147483648, the largest magnitude of a signed 32-bit value, has ten digits.
inline constexpr int kMaxDecimalDigits = 10;

// The magnitude of a signed value, taken in an unsigned type so that the
// most negative value has one (-2147483648 gives 2147483648) without
// overflow.
constexpr std::uint32_t magnitude_of(std::int32_t value) {
  return value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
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

// The one table of number spellings: 0 to 9999, each as four digits with
// leading zeros ("0042"). Longer numbers are written four digits at a time
// from it; the numbers schedules are made of (competitors and rounds) are
// one look-up each.
inline constexpr std::uint32_t kSmallNumberLimit = 10000;
inline constexpr std::size_t kSmallNumberWidth = 4;

namespace detail {
struct four_digit_table {
  char digits[kSmallNumberLimit][kSmallNumberWidth];
  constexpr four_digit_table() : digits() {
    for (std::uint32_t value = 0; value < kSmallNumberLimit; ++value) {
      std::uint32_t rest = value;
      for (std::size_t i = kSmallNumberWidth; i-- > 0; rest /= 10) {
        digits[value][i] = static_cast<char>('0' + rest % 10);
      }
    }
  }
};
inline constexpr four_digit_table kFourDigits{};
}  // namespace detail

// Digits of a value below kSmallNumberLimit.
constexpr std::size_t small_number_digit_count(std::uint32_t value) {
  return 1 + std::size_t{value >= 10} + std::size_t{value >= 100} + std::size_t{value >= 1000};
}

// Writes the digits of `magnitude` so that the last one lands just before
// `end` and returns where the first one went. The caller provides room for
// decimal_digit_count(magnitude) characters.
template <typename Unsigned>
inline char* write_decimal_backward(char* end, Unsigned magnitude) {
  while (magnitude >= kSmallNumberLimit) {
    const auto chunk = static_cast<std::uint32_t>(magnitude % kSmallNumberLimit);
    magnitude /= kSmallNumberLimit;
    end -= kSmallNumberWidth;
    std::memcpy(end, detail::kFourDigits.digits[chunk], kSmallNumberWidth);
  }
  const auto last = static_cast<std::uint32_t>(magnitude);
  const std::size_t count = small_number_digit_count(last);
  const char* digits = detail::kFourDigits.digits[last] + (kSmallNumberWidth - count);
  for (std::size_t i = count; i-- > 0;) *--end = digits[i];
  return end;
}

// Copies the spelling of a value below kSmallNumberLimit, which has
// `digit_count` digits, to `out`, which needs kSmallNumberWidth characters
// of room; only the first `digit_count` of them are the number. One load,
// one shift past the leading zeros and one store.
inline void copy_small_number(char* out, std::uint32_t value, std::size_t digit_count) {
  std::uint32_t word;
  std::memcpy(&word, detail::kFourDigits.digits[value], kSmallNumberWidth);
  const auto leading_zero_bits = static_cast<unsigned>(8 * (kSmallNumberWidth - digit_count));
  if constexpr (std::endian::native == std::endian::little) {
    word >>= leading_zero_bits;
  } else {
    word <<= leading_zero_bits;
  }
  std::memcpy(out, &word, kSmallNumberWidth);
}

}  // namespace textio
