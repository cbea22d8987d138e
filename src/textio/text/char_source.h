// A source of input characters with one character of push-back, telling the
// end of input from a read error. The count parser reads through it, so that
// it can be fed from a unit's descriptor or, in tests, from memory.
#pragma once

namespace textio {

// What char_source::get answers at the end of input or on a read error: a
// character value, out of the range of bytes (0 to 255). Not a failure
// number: the end of input is reported as kEndOfInput (failure.h).
inline constexpr int kEndOfFile = -1;

class char_source {
 public:
  virtual ~char_source() = default;
  // The next byte (0 to 255), or kEndOfFile at the end of input or on a read
  // error. The end is sticky: once met, every later call answers kEndOfFile.
  virtual int get() = 0;
  // Puts back the byte just read (one level; never kEndOfFile).
  virtual void unget(int c) = 0;
  // 0, or the system error number of a read error that happened.
  virtual int read_error() const = 0;
};

}  // namespace textio
