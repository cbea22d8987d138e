// What a descriptor is, and the few things done to one by what it is:
// the one classification behind every choice that depends on it (how it is
// written, whether it is emptied at open and cut at close, whether two
// descriptors are one file).
//
// Signal safety, one rule for the ending library (docs/maintainers.md,
// "The signal-safety rule"): each definition is tagged `signal-safe` (a
// handler may run it) or `main flow` (start-up and the main flow only).
#pragma once

#include <cstdint>

#include <sys/stat.h>

namespace textio {

inline constexpr int kStandardErrorFd = 2;

// Descriptors 0 to 2 belong to the standard streams even when the program
// was started with one of them closed.
inline constexpr int kFirstFreeDescriptor = 3;

// `unknown` when its status could not be had. The plain kinds come first.
enum class descriptor_kind : std::uint8_t { unknown, regular_file, other, fifo, socket, terminal };

struct descriptor_facts {
  descriptor_kind kind = descriptor_kind::unknown;
  std::int64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t links = 0;  // 0 once the file has lost its last name

  bool same_file_as(const descriptor_facts& other) const {  // signal-safe
    return kind != descriptor_kind::unknown && other.kind != descriptor_kind::unknown &&
           device == other.device && inode == other.inode;
  }
};

// The facts a status holds; a character device is a terminal when
// `terminal` says so (only an open descriptor can tell).
descriptor_facts facts_of_status(const struct stat& status, bool terminal);

// One fstat(2) of `fd` (and isatty(3) for a character device).
descriptor_facts describe_descriptor(int fd);

// `fd`, or a copy of it above the standard descriptors when it took the
// number of a closed standard stream (the file would then take that
// stream's place); the original is closed. -1 with errno set when no such
// copy can be had.
int moved_above_standard_streams(int fd);

// The size of the file `fd`; the largest size when it cannot be had, so
// that no comparison takes it for a file cut short.
std::int64_t file_size(int fd);

// Whether the regular file `fd` holds exactly the `size` bytes this run
// wrote into it, as far as the file can show: as long as that, without a
// hole among them where the system tells holes, and without a NUL byte in
// its first block (what another process's emptying or a hole punched in
// front leaves before the bytes written afterwards at this run's own
// offset). Bytes rewritten in place by another process cannot be told.
bool holds_exactly(int fd, std::int64_t size);

}  // namespace textio
