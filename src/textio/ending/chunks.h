// How a write to an output that may stall is cut into chunks, so that a
// write never holds the run hostage. Files and most devices take any write
// at once. A pipe or a terminal may stall for as long as its reader
// pleases, so a write to it is only made once poll(2) says it can take
// bytes, and only as much as it can take then.
//
// Signal safety, one rule for the ending library (docs/maintainers.md,
// "The signal-safety rule"): each definition is tagged `signal-safe` (a
// handler may run it) or `main flow` (start-up and the main flow only).
#pragma once

#include <cstddef>
#include <cstdint>

#include "textio/ending/descriptors.h"

namespace textio {

// The plain kind comes first so that a zeroed record means it.
enum class output_kind : std::uint8_t { plain, pipe, terminal, socket };

constexpr output_kind output_kind_of(descriptor_kind kind) {  // signal-safe
  switch (kind) {
    case descriptor_kind::fifo:
      return output_kind::pipe;
    case descriptor_kind::socket:
      return output_kind::socket;
    case descriptor_kind::terminal:
      return output_kind::terminal;
    default:
      return output_kind::plain;
  }
}

// Whether a write to an output of `kind` may wait in the kernel although
// poll(2) found it writable: a terminal or a socket takes part of a write
// and keeps the writer waiting for the rest, and neither tells how much
// room it has. (A pipe does tell: writable_chunk never makes one wait.)
constexpr bool write_may_wait(output_kind kind) {  // signal-safe
  return kind == output_kind::terminal || kind == output_kind::socket;
}

// How many of the `size` bytes at `data` one write to `fd` may carry
// without blocking, now that poll(2) has found it writable: what a pipe has
// room for (at least the atomic pipe write), or the atomic pipe write for a
// terminal or a socket; ends on a line end where one lies in that reach, so that an
// output given up in an ending keeps whole lines.
std::size_t writable_chunk(int fd, output_kind kind, const char* data, std::size_t size);

// The length of the longest prefix of the `size` bytes at `data` that ends
// with a line end; 0 when none does.
std::size_t whole_lines_length(const char* data, std::size_t size);

// Waits with poll(2) until `fd` can take bytes, at most `timeout_ms`
// milliseconds (-1: no limit), retrying EINTR: above 0 when it can, 0 when
// the time ran out, below 0 on an error.
int poll_writable(int fd, int timeout_ms);

}  // namespace textio
