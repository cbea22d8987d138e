// The ending path: the signal handlers, the closing of every unit and the
// abnormal end. It sees only the ending state (ending_state.h). Everything
// declared here says whether a signal handler may run it.
#pragma once

#include <initializer_list>
#include <string_view>

#include "textio/ending/signals.h"

namespace textio {

// Installs the handlers (an interrupt, or a fatal signal, that was ignored
// stays ignored), ignores SIGXFSZ so that a file-size limit comes as the
// write error EFBIG, and registers run_close_all as the exit hook. Not
// signal-safe (start-up).
void install_ending_hooks();

// Closes every unit, named files first, once per run; the exit hook.
// Signal-safe.
void run_close_all();

// Writes the pieces and a line end to standard error. Signal-safe.
void write_error_line(std::initializer_list<std::string_view> pieces);

// Writes `message` and a line end to standard error and ends the run: hard
// (close all, abort) or soft (close all, exit status 1). Signal-safe.
[[noreturn]] void run_abend(std::string_view message, ending how);

}  // namespace textio
