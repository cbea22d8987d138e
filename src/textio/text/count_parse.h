// The count entry as a pure parser: finds one signed 32-bit integer in free
// form in a stream of characters and says what it found (a value, a null
// value or a failure value). It knows nothing of units and ends nothing;
// free_read_integer wraps it with the statement start, the unit's
// end-of-input flag, the failure ending and the store of the value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "textio/text/char_source.h"
#include "textio/text/failure.h"

namespace textio {

// Contexts of the failures the count entry reports.
inline constexpr std::string_view kListInContext = "list in";
inline constexpr std::string_view kBadRepetitionContext = "bad repetition count";
inline constexpr std::string_view kExponentFieldContext = "exponent field";
inline constexpr std::string_view kInvalidNumberContext = "invalid number";
inline constexpr std::string_view kInvalidIntegerContext = "invalid integer";

// What an out-of-range or infinite value reads as.
inline constexpr std::int32_t kOutOfRangeCount = std::numeric_limits<std::int32_t>::min();

enum class count_entry_kind { value, null_value, failure };

struct count_entry_result {
  count_entry_kind kind = count_entry_kind::null_value;
  std::int32_t value = 0;  // with count_entry_kind::value
  failure what;            // with count_entry_kind::failure

  friend constexpr bool operator==(const count_entry_result&, const count_entry_result&) = default;
};

constexpr count_entry_result count_value(std::int32_t value) {
  return {count_entry_kind::value, value, {}};
}
constexpr count_entry_result count_null() { return {count_entry_kind::null_value, 0, {}}; }
constexpr count_entry_result count_failure(std::int32_t number, std::string_view context) {
  return {count_entry_kind::failure, 0, failure::numbered(number, context)};
}
// A read error, with the platform's number for it.
constexpr count_entry_result count_read_error(int error_number) {
  return {count_entry_kind::failure, 0, failure::system(error_number, kListInContext)};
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
