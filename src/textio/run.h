// The run's start and its stops. The failure ending is in failure.h, the
// abnormal end and the signal handling in ending.h.
#pragma once

#include <string_view>

namespace textio {

// Installs the handlers, connects the standard units, registers the exit
// hook. Called once by the program entry.
void run_start();

// Ends the run with exit status 0 once every unit's pending output has
// reached its device; with a stop text, "STOP <text> statement executed"
// goes to standard error first.
[[noreturn]] void run_stop(std::string_view stop_text);

// Ends the run with exit status 1 after writing `message` and a line end to
// standard error; the units are flushed and closed as at the stop.
[[noreturn]] void run_refuse(std::string_view message);

}  // namespace textio
