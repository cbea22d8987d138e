// The count entry as a pure parser: finds one signed 32-bit integer in free
// form in a stream of characters and says what it found (a value, a null
// value or a failure with its number and context). It knows nothing of units
// or of the failure report; free_read_integer wraps it with the statement
// start, the unit's end-of-input flag, run_fail and the store of the value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace textio {

// What char_source::get answers at the end of input or on a read error.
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
  // True once the true end of input was met (a read error is not an end).
  virtual bool met_end() const = 0;
};

// A char_source over a text held in memory (which must outlive it), for
// tests and fuzzing. It can stand for a stream whose read fails once
// `error_offset` bytes have been read: from there on it answers kEndOfFile
// and reports `error_number`. Misuse of the interface (putting back
// something other than the byte just read, or two bytes in a row) aborts, so
// that a parser that does it is caught at once.
class string_source final : public char_source {
 public:
  static constexpr std::size_t kNoError = std::string_view::npos;

  explicit string_source(std::string_view text,
                         std::size_t error_offset = kNoError,
                         int error_number = 0);

  int get() override;
  void unget(int c) override;
  int read_error() const override { return error_; }
  bool met_end() const override { return met_end_; }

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
  int last_byte_ = kEndOfFile;  // kEndOfFile when nothing may be put back
};

// Contexts of the failures the count entry reports.
inline constexpr std::string_view kListInContext = "list in";
inline constexpr std::string_view kBadRepetitionContext = "bad repetition count";
inline constexpr std::string_view kExponentFieldContext = "exponent field";
inline constexpr std::string_view kInvalidNumberContext = "invalid number";
inline constexpr std::string_view kInvalidIntegerContext = "invalid integer";

// What an out-of-range or infinite value reads as.
inline constexpr std::int32_t kOutOfRangeCount =
    std::numeric_limits<std::int32_t>::min();

enum class count_entry_kind { value, null_value, failure };

struct count_entry_result {
  count_entry_kind kind = count_entry_kind::null_value;
  std::int32_t value = 0;           // with count_entry_kind::value
  std::int32_t failure_number = 0;  // with count_entry_kind::failure
  std::string_view context;         // with count_entry_kind::failure

  friend constexpr bool operator==(const count_entry_result&,
                                   const count_entry_result&) = default;
};

constexpr count_entry_result count_value(std::int32_t value) {
  return {count_entry_kind::value, value, 0, {}};
}
constexpr count_entry_result count_null() {
  return {count_entry_kind::null_value, 0, 0, {}};
}
constexpr count_entry_result count_failure(std::int32_t number,
                                           std::string_view context) {
  return {count_entry_kind::failure, 0, number, context};
}

// Reads from the first character of the statement through the look at the
// character after the value field. A value or null value leaves the rest of
// the line unread, for discard_rest_of_line. Once the source has answered
// kEndOfFile, parse_count asks it for nothing more.
count_entry_result parse_count(char_source& source);

// Reads and throws away the rest of the line, up to and including its line
// end. The end of input or a read error just stops it.
void discard_rest_of_line(char_source& source);

}  // namespace textio
