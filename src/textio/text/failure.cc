/*
 * Maps the failure numbers 100 to 132 to their message texts through one table indexed from
 * kFirstMessageNumber. failure_message answers the text for a number in that range and an empty
 * view for any other number.
 */
#include "textio/text/failure.h"

#include <iterator>

namespace textio {

namespace {

// Entry i holds the text of number 100 + i, as the trailing comments show, so adding or removing
// an entry also means changing kLastMessageNumber.
constexpr std::string_view kFailureMessages[] = {
    "error in format",                         // 100
    "illegal unit number",                     // 101
    "formatted io not allowed",                // 102
    "unformatted io not allowed",              // 103
    "direct io not allowed",                   // 104
    "sequential io not allowed",               // 105
    "can't backspace file",                    // 106
    "null file name",                          // 107
    "can't stat file",                         // 108
    "unit not connected",                      // 109
    "off end of record",                       // 110
    "truncation failed in endfile",            // 111
    "incomprehensible list input",             // 112
    "out of free space",                       // 113
    "unit not connected",                      // 114
    "read unexpected character",               // 115
    "bad logical input field",                 // 116
    "bad variable type",                       // 117
    "bad namelist name",                       // 118
    "variable not in namelist",                // 119
    "no end record",                           // 120
    "variable count incorrect",                // 121
    "subscript for scalar variable",           // 122
    "invalid array section",                   // 123
    "substring out of bounds",                 // 124
    "subscript out of bounds",                 // 125
    "can't read file",                         // 126
    "can't write file",                        // 127
    "'new' file exists",                       // 128
    "can't append to file",                    // 129
    "non-positive record number",              // 130
    "I/O started while already doing I/O",     // 131
    "Temporary file name (TMPDIR?) too long",  // 132
};
// The build fails unless the table has exactly one entry for each number from 100 to 132, 33 in
// all, so the subtraction in failure_message cannot index past its end.
static_assert(std::size(kFailureMessages) == kLastMessageNumber - kFirstMessageNumber + 1);

}  // namespace

std::string_view failure_message(std::int32_t number) {
  // Numbers outside the range, such as -1 for the end of input, get an empty view; for 112 the
  // index is 112 - 100 = 12, "incomprehensible list input".
  if (number < kFirstMessageNumber || number > kLastMessageNumber) return {};
  return kFailureMessages[number - kFirstMessageNumber];
}

}  // namespace textio
