/*
 * Hands out the text one byte at a time through get, counting each end answer and the furthest
 * point read, while unget puts back only the byte just handed out.
 */
#include "support/string_source.h"

#include <cstdlib>

namespace test_support {

int string_source::get() {
  last_byte_ = textio::kEndOfFile;
  if (position_ == error_offset_) {
    error_ = error_number_;
    ++end_answers_;
    return textio::kEndOfFile;
  }
  if (position_ >= text_.size()) {
    met_end_ = true;
    ++end_answers_;
    return textio::kEndOfFile;
  }
  last_byte_ = static_cast<unsigned char>(text_[position_]);
  ++position_;
  if (position_ > furthest_) furthest_ = position_;
  return last_byte_;
}

void string_source::unget(int c) {
  // A second put-back finds last_byte_ reset to kEndOfFile and aborts.
  if (last_byte_ == textio::kEndOfFile || c != last_byte_) std::abort();
  last_byte_ = textio::kEndOfFile;
  --position_;
}

}  // namespace test_support
