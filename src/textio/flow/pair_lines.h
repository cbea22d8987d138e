// Pair lines (free_pair_lines, pair_lines.cc): the ready-made pieces of
// short free-form pair lines (" 12 v 345"), kept with the channels' state,
// from which those lines are copied whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "textio/text/decimal.h"

namespace textio {

// A pair line is written whole when both numbers are below
// kSmallNumberLimit and the text between has at most kShortTextBytes
// characters: the line then has at most 1 + 4 + 8 + 1 + 4 characters, so
// no item can reach the width and the break test has nothing to decide.
inline constexpr std::size_t kShortTextBytes = 8;

// A pair line's front is a blank, the first number's digits and the text
// between; its back a blank, the second number's digits and the line end.
constexpr std::size_t pair_line_front_length(std::size_t digits, std::size_t between_bytes) {
  return 1 + digits + between_bytes;
}
constexpr std::size_t pair_line_back_length(std::size_t digits) { return 1 + digits + 1; }

// The ready-made pieces of the short pair lines for one text between the
// numbers: for each small number, its blank and digits followed by the
// text (a line's front), and its blank, digits and line end (a line's
// back). Each is copied whole and may run past its length, which its last
// byte holds. A front's other bytes past its length are zero, so that a
// back can be joined in behind it by a plain OR.
// A front starts on a 16-byte boundary, so that a vector register can take
// it in one aligned load, which an instruction can fold into its use.
struct alignas(16) pair_line_front {
  char bytes[16];
};
struct pair_line_back {
  char bytes[8];
};

// The pieces for the text in use, made as far as the numbers met so far
// need.
class pair_line_pieces {
 public:
  // Numbers below limit() have their pieces.
  std::uint32_t limit() const { return limit_; }
  const pair_line_front* fronts() const { return fronts_; }
  const pair_line_back* backs() const { return backs_; }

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
    std::memset(front, 0, sizeof(pair_line_front));
    front[0] = ' ';
    copy_small_number(front + 1, value, digit_count);
    if (between_size_ > 0) std::memcpy(front + 1 + digit_count, between_, between_size_);
    front[sizeof(pair_line_front) - 1] =
        static_cast<char>(pair_line_front_length(digit_count, between_size_));
    char* back = backs_[value].bytes;
    std::memset(back, ' ', sizeof(pair_line_back));
    copy_small_number(back + 1, value, digit_count);
    back[1 + digit_count] = '\n';
    back[sizeof(pair_line_back) - 1] = static_cast<char>(pair_line_back_length(digit_count));
  }

  char between_[kShortTextBytes] = {};
  std::size_t between_size_ = 0;
  std::uint32_t limit_ = 0;
  pair_line_front fronts_[kSmallNumberLimit] = {};
  pair_line_back backs_[kSmallNumberLimit] = {};
};

}  // namespace textio
