// Text for standard error, collected in a fixed buffer and written in
// pieces: no allocation, no stdio.
//
// Signal safety, one rule for the ending library (docs/maintainers.md,
// "The signal-safety rule"): each definition is tagged `signal-safe` (a
// handler may run it) or `main flow` (start-up and the main flow only).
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
  ~error_writer() { flush(); }  // signal-safe

  error_writer& operator<<(std::string_view text) {  // signal-safe
    while (!text.empty()) {
      if (size_ == sizeof buffer_) flush();
      const std::size_t piece = std::min(text.size(), sizeof buffer_ - size_);
      std::memcpy(buffer_ + size_, text.data(), piece);
      size_ += piece;
      text.remove_prefix(piece);
    }
    return *this;
  }
  error_writer& operator<<(std::int32_t value) {  // signal-safe
    char digits[kMaxDecimalDigits + 1];
    char* end = digits + sizeof digits;
    char* first = write_decimal_backward(end, magnitude_of(value));
    if (value < 0) *--first = '-';
    return *this << std::string_view(first, static_cast<std::size_t>(end - first));
  }
  void flush() {  // signal-safe
    write_standard_error(buffer_, size_);
    size_ = 0;
  }

 private:
  char buffer_[512];
  std::size_t size_ = 0;
};

}  // namespace textio
