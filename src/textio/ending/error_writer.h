// Text for standard error, collected in a fixed buffer and written in
// pieces: no allocation, no stdio. Signal-safe.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "textio/ending/standard_error.h"
#include "textio/text/decimal.h"

namespace textio {

class error_writer {
 public:
  error_writer() = default;
  error_writer(const error_writer&) = delete;
  error_writer& operator=(const error_writer&) = delete;
  ~error_writer() { flush(); }

  error_writer& operator<<(std::string_view text) {
    while (!text.empty()) {
      if (size_ == sizeof buffer_) flush();
      const std::size_t piece = std::min(text.size(), sizeof buffer_ - size_);
      std::memcpy(buffer_ + size_, text.data(), piece);
      size_ += piece;
      text.remove_prefix(piece);
    }
    return *this;
  }
  error_writer& operator<<(std::int32_t value) {
    char digits[kMaxDecimalDigits + 1];
    char* end = digits + sizeof digits;
    char* first = write_decimal_backward(end, magnitude_of(value));
    if (value < 0) *--first = '-';
    return *this << std::string_view(first, static_cast<std::size_t>(end - first));
  }
  void flush() {
    write_standard_error(buffer_, size_);
    size_ = 0;
  }

 private:
  char buffer_[512];
  std::size_t size_ = 0;
};

}  // namespace textio
