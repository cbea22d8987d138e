// Standard error's text: the signal messages, the failure report and the
// waiting notice.
//
// Signal safety, one rule for the ending library (docs/maintainers.md,
// "The signal-safety rule"): each definition is tagged `signal-safe` (a
// handler may run it) or `main flow` (start-up and the main flow only).
#pragma once

#include <cstddef>

namespace textio {

// Notes what kind of output standard error is.
void note_standard_error();

// Writes the `size` bytes at `data` where the ending state routes standard
// error (error_route in ending_state.h). To standard error itself, a pipe
// or terminal is written as an output (write_when_writable): in an ending,
// one that takes nothing for about a second is given up, and not waited
// for again. Errors are not reported: there is nowhere left to report them.
void write_standard_error(const char* data, std::size_t size);

}  // namespace textio
