// The ending path: the signal handlers, the closing of every unit and the
// abnormal end. It sees only the ending state (ending_state.h).
//
// Signal safety, one rule for the ending library (docs/maintainers.md,
// "The signal-safety rule"): each definition is tagged `signal-safe` (a
// handler may run it) or `main flow` (start-up and the main flow only).
#pragma once

#include <initializer_list>
#include <string_view>

#include "textio/ending/signals.h"

namespace textio {

// Installs the handlers and the ignored signals as the table of signal
// facts says (signals.h), and registers run_close_all as the exit hook.
void install_ending_hooks();

// Closes every unit, named files first, once per run; the exit hook.
void run_close_all();

// Writes the pieces and a line end to standard error.
void write_error_line(std::initializer_list<std::string_view> pieces);

// Writes `message` and a line end to standard error and ends the run: hard
// (close all, abort) or soft (close all, exit status 1).
[[noreturn]] void run_abend(std::string_view message, ending how);

}  // namespace textio
