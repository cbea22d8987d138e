// Buffered input over a file descriptor with one character of push-back,
// telling the end of input from a read error.
#pragma once

#include <cstddef>

#include "textio/text/char_source.h"

namespace textio {

inline constexpr std::size_t kInputBufferBytes = 4096;

// Not a char_source itself, so that the unit table keeps a constant
// initialisation (see units.cc); free_read_integer wraps it for the parser.
class fd_input {
 public:
  void attach(int fd);

  // The next byte (0 to 255), or kEndOfFile at the end of input or after a
  // read error. Once either has happened it is not tried again.
  int get() {
    if (has_pushed_back_) {
      has_pushed_back_ = false;
      return pushed_back_;
    }
    if (begin_ < end_) return static_cast<unsigned char>(buffer_[begin_++]);
    return refill_and_get();
  }
  // Puts back the byte `get` just returned.
  void unget(int c) {
    pushed_back_ = c;
    has_pushed_back_ = true;
  }

  bool met_end() const { return met_end_; }
  int read_error() const { return read_error_; }

 private:
  int refill_and_get();

  int fd_ = 0;
  char buffer_[kInputBufferBytes] = {};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  int pushed_back_ = 0;
  bool has_pushed_back_ = false;
  bool met_end_ = false;
  int read_error_ = 0;
};

}  // namespace textio
