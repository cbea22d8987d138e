// Decimal spelling, the digits of every number a line holds.
#include "textio/text/decimal.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

TEST(Decimal, SpellingMatchesTheStandardLibrary) {
  // The samples sit on either side of each digit-count change, such as 9999 and 10000, and at the
  // 32-bit limits 2147483647, 2147483648 and 4294967295.
  const std::uint64_t samples[] = {
      0,    1,     9,     10,       99,        100,        101,        999,        1000,
      9999, 10000, 65535, 99999999, 100000000, 2147483647, 2147483648, 4294967295, 10000000000ULL};
  for (std::uint64_t value : samples) {
    SCOPED_TRACE(value);
    // Twenty-four chars holds the twenty digits of the largest uint64_t value.
    char buffer[24];
    char* end = buffer + sizeof buffer;
    // Digits are written ending at `end`, and the returned pointer marks the first one.
    char* first = textio::write_decimal_backward(end, value);
    const std::string fast(first, end);
    EXPECT_EQ(fast, std::to_string(value));
    // The counted digits must match the spelled length, for example 4 for 1000.
    EXPECT_EQ(static_cast<std::size_t>(textio::decimal_digit_count(value)), fast.size());
  }
}

}  // namespace
