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

// What a descriptor, or the file a path names, is: the one classification
// behind every choice that depends on it (how it is written, whether it is
// emptied at open and cut at close, whether two descriptors are one file).
// `unknown` when its status could not be had. The plain kinds come first.
enum class descriptor_kind : std::uint8_t { unknown, regular_file, other, fifo, socket, terminal };

struct descriptor_facts {
  descriptor_kind kind = descriptor_kind::unknown;
  std::int64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t links = 0;  // 0 once the file has lost its last name

  bool same_file_as(const descriptor_facts& other) const {
    return kind != descriptor_kind::unknown && other.kind != descriptor_kind::unknown &&
           device == other.device && inode == other.inode;
  }
};

// One fstat(2) of `fd` (and isatty(3) for a character device). Not
// signal-safe (start-up and open only).
descriptor_facts describe_descriptor(int fd);
// One stat(2) of `path`, links followed; a terminal shows as `other` (only
// an open descriptor can tell). Not signal-safe (open only).
descriptor_facts describe_path(const char* path);

constexpr output_kind output_kind_of(descriptor_kind kind) {
  switch (kind) {
    case descriptor_kind::fifo:
      return output_kind::pipe;
    case descriptor_kind::socket:
    case descriptor_kind::terminal:
      return output_kind::terminal;
    default:
      return output_kind::plain;
  }
}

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

// Descriptors 0 to 2 belong to the standard streams even when the program
// was started with one of them closed.
inline constexpr int kFirstFreeDescriptor = 3;

// `fd`, or a copy of it above the standard descriptors when it took the
// number of a closed standard stream (the file would then take that
// stream's place); the original is closed. -1 with errno set when no such
// copy can be had. Not signal-safe (main flow).
int moved_above_standard_streams(int fd);

// A second open file description of the terminal `fd` is, of its own and
// non-blocking, above the standard descriptors: -1 when it cannot be had
// (not a terminal, its name unknown or not openable). A write to a
// terminal whose output is stopped (the stop character typed, its other
// side no longer read) waits in the kernel for all its bytes, and a signal
// kept blocked around that write is never answered; through this
// description the write takes what fits and returns. The standard
// stream's own description, shared with the shell and others, is never
// made non-blocking. Not signal-safe (start-up and open).
int open_nonblocking_terminal(int fd);

// The size of the file `fd`; the largest size when it cannot be had, so
// that no comparison takes it for a file cut short. Signal-safe.
std::int64_t file_size(int fd);

// Whether the regular file `fd` holds exactly the `size` bytes this run
// wrote into it: as long as that, and without a hole among them where the
// system can tell holes (a hole is what another process's emptying leaves
// in front of the bytes written afterwards at this run's own offset).
// Signal-safe.
bool holds_exactly(int fd, std::int64_t size);

// Waits with poll(2) until `fd` can take bytes, at most `timeout_ms`
// milliseconds (-1: no limit), retrying EINTR: above 0 when it can, 0 when
// the time ran out, below 0 on an error. Signal-safe.
int poll_writable(int fd, int timeout_ms);

}  // namespace textio
