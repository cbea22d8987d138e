/*
 * Spells a magnitude digit by digit, lowest first, then reverses the string; the do-loop makes 0
 * give "0".
 */
#include "textio/decimal.h"

#include <algorithm>

namespace textio {

std::string decimal_digits_naive(std::uint64_t magnitude) {
  std::string digits;
  do {
    digits.push_back(static_cast<char>('0' + magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  std::reverse(digits.begin(), digits.end());
  return digits;
}

}  // namespace textio
