// Signal safety, one rule for the ending library (docs/maintainers.md,
// "The signal-safety rule"): each definition is tagged `signal-safe` (a
// handler may run it) or `main flow` (start-up and the main flow only).
#include "textio/ending/standard_error.h"

#include <atomic>
#include <cerrno>
#include <cstdint>

#include <unistd.h>

#include "textio/ending/ending_state.h"
#include "textio/ending/fd_output.h"
#include "textio/ending/chunks.h"
#include "textio/ending/signals.h"
#include "textio/ending/system_calls.h"

namespace textio {

namespace {

// Standard error as found at start-up: its kind, and whether an ending
// gave it up.
constinit output_kind standard_error_kind = output_kind::plain;
constinit std::atomic<int> standard_error_given_up{0};  // lock-free on every target

void write_to_standard_error(const char* data, std::size_t size) {  // signal-safe
  if (standard_error_given_up.load(std::memory_order_relaxed) != 0) return;
  std::size_t done = 0;
  if (write_when_writable(kStandardErrorFd, standard_error_kind, data, size, done) == ETIMEDOUT) {
    // Given up once, it is not waited for again in this ending.
    standard_error_given_up.store(1, std::memory_order_relaxed);
  }
}

// Into the report file this run holds, behind its lines: they are flushed
// and the file cut behind them with the text, at the unit's close.
void write_into_unit(std::int32_t unit, const char* data, std::size_t size) {  // signal-safe
  if (!ending_state_of_run.unit(unit).writing()) ending_state_of_run.set_writing(unit, true);
  static_cast<void>(ending_state_of_run.unit(unit).output().put_line(data, size));
}

// Behind the lines of a report file already closed, through the
// descriptor that still holds its lock, at the offset where they end. The
// signals stay out between a write and the advance past it: a handler's
// message would otherwise land on the text just written.
void write_behind_unit(const char* data, std::size_t size) {  // signal-safe
  signal_block blocked;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t put = sys().pwrite(ending_state_of_run.error_fd(), data + done, size - done,
                                     static_cast<off_t>(ending_state_of_run.error_offset()));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    done += static_cast<std::size_t>(put);
    ending_state_of_run.advance_error_offset(put);
  }
}

}  // namespace

void note_standard_error() {  // main flow
  const output_kind kind = output_kind_of(describe_descriptor(kStandardErrorFd).kind);
  signal_block blocked;
  standard_error_kind = kind;
}

void write_standard_error(const char* data, std::size_t size) {  // signal-safe
  switch (ending_state_of_run.standard_error_route()) {
    case error_route::own_offset:
      write_to_standard_error(data, size);
      return;
    case error_route::nowhere:
      return;
    case error_route::into_unit:
      write_into_unit(ending_state_of_run.error_unit(), data, size);
      return;
    case error_route::behind_unit:
      write_behind_unit(data, size);
      return;
  }
}

}  // namespace textio
