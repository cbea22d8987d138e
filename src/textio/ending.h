// The ending path: the abnormal end, the closing of every unit, the signal
// handlers and the blocking of the handled signals. Everything declared
// here says whether a signal handler may run it.
#pragma once

#include <csignal>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "textio/failure.h"

namespace textio {

struct unit_record;

// The signals the run handles with a message and an ending, in the order
// their handlers are installed.
inline constexpr int kHandledSignals[] = {SIGFPE, SIGABRT, SIGINT, SIGTERM};
// The signals of an output or a terminal that has gone: unless ignored at
// start, they finish the report file and end the run by the same signal,
// silently.
inline constexpr int kDisconnectSignals[] = {SIGHUP, SIGPIPE};

// Installs the handlers (an interrupt, a hang-up or a broken pipe that was
// ignored stays ignored) and registers run_close_all as the exit hook. Not
// signal-safe (start-up).
void install_ending_hooks();

// Waits until `fd` can take bytes. On the main flow the handled signals
// are let in while it waits, so that a stalled output never holds one back
// (a handler then ends the run from there). Once an ending has begun it
// waits at most about a second; false means the output was given up.
// Signal-safe.
bool wait_until_writable(int fd);

// Blocks the handled signals for its lifetime, so that a handler never
// finds a unit or a buffer half-way through a change (a flush, an open, a
// close). Lines are appended to buffers without it: the handler writes only
// what was committed (see fd_output). A flush that waits for a stalled
// output lets the signals in at a point where its state is whole (see
// wait_until_writable). Signal-safe.
class signal_block {
 public:
  signal_block();
  ~signal_block();
  signal_block(const signal_block&) = delete;
  signal_block& operator=(const signal_block&) = delete;

 private:
  sigset_t previous_;
};

// Once an ending has begun no handled signal may cut in; they stay blocked
// until the process ends. Signal-safe.
void block_handled_signals_for_good();

// Closes one unit as unit_close does (the cut behind the lines written, the
// close of a named file), returning a failure instead of reporting it.
// Signal-safe.
std::optional<failure> close_unit(unit_record& record);

// Closes every unit, once per run; the exit hook. Signal-safe.
void run_close_all();

// Writes the pieces and a line end to standard error. Signal-safe.
void write_error_line(std::initializer_list<std::string_view> pieces);

enum class ending { hard, soft };
// Writes `message` and a line end to standard error and ends the run: hard
// (close all, abort) or soft (close all, exit status 1). Signal-safe.
[[noreturn]] void run_abend(std::string_view message, ending how);

}  // namespace textio
