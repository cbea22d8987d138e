// A char_source over a text held in memory (which must outlive it), for
// tests and fuzzing. It can stand for a stream whose read fails once
// `error_offset` bytes have been read: from there on it answers kEndOfFile
// and reports `error_number`. Misuse of the interface (putting back
// something other than the byte just read, or two bytes in a row) aborts, so
// that a parser that does it is caught at once.
#pragma once

#include <cstddef>
#include <string_view>

#include "textio/text/char_source.h"

namespace test_support {

class string_source final : public textio::char_source {
 public:
  static constexpr std::size_t kNoError = std::string_view::npos;

  explicit string_source(std::string_view text, std::size_t error_offset = kNoError,
                         int error_number = 0)
      : text_(text), error_offset_(error_offset), error_number_(error_number) {}

  int get() override;
  void unget(int c) override;
  int read_error() const override { return error_; }
  bool met_end() const { return met_end_; }

  // Bytes consumed so far; a byte put back is not consumed.
  std::size_t position() const { return position_; }
  // The most bytes ever consumed, put-back ones included: how far the
  // source was read.
  std::size_t furthest() const { return furthest_; }
  // How many calls of get answered kEndOfFile.
  std::size_t end_answers() const { return end_answers_; }

 private:
  std::string_view text_;
  std::size_t error_offset_;
  int error_number_;
  std::size_t position_ = 0;
  std::size_t furthest_ = 0;
  std::size_t end_answers_ = 0;
  int error_ = 0;
  bool met_end_ = false;
  int last_byte_ = textio::kEndOfFile;  // kEndOfFile when nothing may be put back
};

}  // namespace test_support
