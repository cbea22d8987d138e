// The system calls the channels write with, and what they need to know of
// an output so that a write never holds the run hostage.
#pragma once

#include <cstddef>
#include <cstdint>

namespace textio {

inline constexpr int kStandardErrorFd = 2;

// How far one write(2) may go without blocking. Files and most devices
// take any write at once. A pipe or a terminal may stall for as long as
// its reader pleases, so a write to it is only made once poll(2) says it
// can take bytes, and only as much as it can take then. The plain kind
// comes first so that a zeroed record means it.
enum class output_kind : std::uint8_t { plain, pipe, terminal };

// Not signal-safe (start-up and open only).
output_kind output_kind_of(int fd);

// How many of the `size` bytes at `data` one write to `fd` may carry
// without blocking, now that poll(2) has found it writable: what a pipe has
// room for (at least the atomic pipe write), or the atomic pipe write for a
// terminal; ends on a line end where one lies in that reach, so that an
// output given up in an ending keeps whole lines. Signal-safe (fcntl(2),
// ioctl(2) and plain memory reads).
std::size_t writable_chunk(int fd, output_kind kind, const char* data, std::size_t size);

// The length of the longest prefix of the `size` bytes at `data` that ends
// with a line end; 0 when none does. Signal-safe.
std::size_t whole_lines_length(const char* data, std::size_t size);

// Waits with poll(2) until `fd` can take bytes, at most `timeout_ms`
// milliseconds (-1: no limit), retrying EINTR: above 0 when it can, 0 when
// the time ran out, below 0 on an error. Signal-safe.
int poll_writable(int fd, int timeout_ms);

}  // namespace textio
