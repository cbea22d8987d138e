// The failure report: what failed, and the state of the text channels, on
// standard error; then the hard ending. Main flow only.
#pragma once

#include <cstdint>
#include <string_view>

#include "textio/text/failure.h"

namespace textio {

// Writes the failure report, closes every unit and aborts; never returns.
// The report names the unit of the statement under way unless the failure
// names another.
[[noreturn]] void run_fail(failure what);
// The same for failure number `number`: kEndOfInput, a message number, or
// (below 100) a system error number.
[[noreturn]] void run_fail(std::int32_t number, std::string_view context);

}  // namespace textio
