// How a text-channel operation fails: a failure number with the context of
// the operation, handed to run_fail (failure_report.h), which writes the
// failure report to standard error, closes every unit and aborts. Failure
// numbers are -1 (end of input), system error numbers, or 100 to 132 (the
// message table).
#pragma once

#include <cstdint>
#include <string_view>

namespace textio {

inline constexpr std::int32_t kEndOfInput = -1;
inline constexpr std::int32_t kFirstMessageNumber = 100;
inline constexpr std::int32_t kLastMessageNumber = 132;

inline constexpr std::int32_t kErrorInFormat = 100;
inline constexpr std::int32_t kIllegalUnitNumber = 101;
inline constexpr std::int32_t kTruncationFailed = 111;
inline constexpr std::int32_t kIncomprehensibleInput = 112;
inline constexpr std::int32_t kOutOfFreeSpace = 113;
inline constexpr std::int32_t kUnitNotConnected = 114;
inline constexpr std::int32_t kUnexpectedCharacter = 115;
inline constexpr std::int32_t kCantWriteFile = 127;
inline constexpr std::int32_t kAlreadyDoingIo = 131;

// The report names the unit of the statement under way unless a failure
// says otherwise.
inline constexpr std::int32_t kStatementUnit = -1;

// The context of 131, a statement begun while another is under way.
inline constexpr std::string_view kRecursionContext = "I/O recursion";

// One failure. A system error number is kept apart from the message
// numbers: the platform has error numbers of 100 and above too, and they
// must be reported with the platform's text, not taken for table entries.
struct failure {
  std::int32_t number = 0;
  std::string_view context;
  bool is_system_error = false;
  std::int32_t unit = kStatementUnit;  // the unit the report names

  static constexpr failure system(int error_number, std::string_view context) {
    return {error_number, context, true, kStatementUnit};
  }
  static constexpr failure numbered(std::int32_t number, std::string_view context) {
    return {number, context, false, kStatementUnit};
  }
  // The same failure, reported as met on `other_unit`.
  constexpr failure on_unit(std::int32_t other_unit) const {
    return {number, context, is_system_error, other_unit};
  }

  friend constexpr bool operator==(const failure&, const failure&) = default;
};

// The text of failure number `number` (100 to 132); empty for other numbers.
std::string_view failure_message(std::int32_t number);

}  // namespace textio
