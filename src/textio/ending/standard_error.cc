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

namespace textio {

namespace {

// Standard error as found at start-up: its kind, the descriptor it is
// written through (its own, or a terminal's non-blocking one), and whether
// an ending gave it up. Set before any handler is installed.
constinit output_kind standard_error_kind = output_kind::plain;
constinit int standard_error_fd = kStandardErrorFd;
constinit std::atomic<int> standard_error_given_up{0};  // lock-free on every target

void write_to_standard_error(const char* data, std::size_t size) {  // signal-safe
  if (standard_error_given_up.load(std::memory_order_relaxed) != 0) return;
  std::size_t done = 0;
  if (write_when_writable(standard_error_fd, standard_error_kind, data, size, done) ==
      ETIMEDOUT) {
    // Given up once, it is not waited for again in this ending: each wait
    // would hold the ending another second.
    standard_error_given_up.store(1, std::memory_order_relaxed);
  }
}

// Into the report file this run holds, behind its lines: they are flushed
// and the file cut behind them with the text, at the unit's close.
void write_into_unit(std::int32_t unit, const char* data, std::size_t size) {  // signal-safe
  if (!shared_state.unit(unit).writing()) shared_state.set_writing(unit, true);
  static_cast<void>(shared_state.unit(unit).output().put_line(data, size));
}

// Behind the lines of a report file already closed, through standard
// error's own descriptor at the offset where they end.
void write_behind_unit(const char* data, std::size_t size) {  // signal-safe
  std::size_t done = 0;
  while (done < size) {
    const ssize_t put = ::pwrite(kStandardErrorFd, data + done, size - done,
                                 static_cast<off_t>(shared_state.error_offset()));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    done += static_cast<std::size_t>(put);
    shared_state.advance_error_offset(put);
  }
}

}  // namespace

void note_standard_error() {  // main flow
  standard_error_kind = output_kind_of(describe_descriptor(kStandardErrorFd).kind);
  if (standard_error_kind == output_kind::terminal) {
    const int own = open_nonblocking_terminal(kStandardErrorFd);
    if (own >= 0) {
      if (standard_error_fd != kStandardErrorFd) ::close(standard_error_fd);
      standard_error_fd = own;
    }
  }
}

void write_standard_error(const char* data, std::size_t size) {  // signal-safe
  switch (shared_state.standard_error_route()) {
    case error_route::own_offset:
      write_to_standard_error(data, size);
      return;
    case error_route::nowhere:
      return;
    case error_route::into_unit:
      write_into_unit(shared_state.error_unit(), data, size);
      return;
    case error_route::behind_unit:
      write_behind_unit(data, size);
      return;
  }
}

}  // namespace textio
