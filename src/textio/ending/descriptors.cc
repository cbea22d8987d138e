// Signal safety, one rule for the ending library (docs/maintainers.md,
// "The signal-safety rule"): each definition is tagged `signal-safe` (a
// handler may run it) or `main flow` (start-up and the main flow only).
#include "textio/ending/descriptors.h"

#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

#include "textio/ending/system_calls.h"

namespace textio {

namespace {

descriptor_kind kind_of(const struct stat& status, bool terminal) {  // signal-safe
  if (S_ISREG(status.st_mode)) return descriptor_kind::regular_file;
  if (S_ISFIFO(status.st_mode)) return descriptor_kind::fifo;
  if (S_ISSOCK(status.st_mode)) return descriptor_kind::socket;
  return terminal ? descriptor_kind::terminal : descriptor_kind::other;
}

}  // namespace

descriptor_facts facts_of_status(const struct stat& status, bool terminal) {  // signal-safe
  descriptor_facts facts;
  facts.kind = kind_of(status, terminal);
  facts.size = static_cast<std::int64_t>(status.st_size);
  facts.device = static_cast<std::uint64_t>(status.st_dev);
  facts.inode = static_cast<std::uint64_t>(status.st_ino);
  facts.links = static_cast<std::uint64_t>(status.st_nlink);
  return facts;
}

descriptor_facts describe_descriptor(int fd) {  // main flow
  struct stat status;
  if (sys().fstat(fd, &status) != 0) return {};
  return facts_of_status(status, S_ISCHR(status.st_mode) && sys().isatty(fd) != 0);
}

int moved_above_standard_streams(int fd) {  // main flow
  if (fd < 0 || fd >= kFirstFreeDescriptor) return fd;
  const int moved = sys().fcntl(fd, F_DUPFD_CLOEXEC, kFirstFreeDescriptor);
  // A limit on open files at or below the first free descriptor makes the
  // copy fail as an invalid argument; what ran short is descriptors.
  const int error = errno == EINVAL ? EMFILE : errno;
  sys().close(fd);
  errno = error;
  return moved;
}

std::int64_t file_size(int fd) {  // signal-safe
  struct stat status;
  if (sys().fstat(fd, &status) != 0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(status.st_size);
}

namespace {

// The first block of a report: where another process's emptying, or a hole
// punched in front, shows even when it is smaller than a block (a hole the
// file system does not tell).
constexpr std::size_t kFirstBlockBytes = 4096;

// Whether the first bytes of `fd`, up to `size`, hold a NUL byte: the
// program writes none, and an emptied or punched stretch reads as NULs.
bool nul_in_first_block(int fd, std::int64_t size) {  // signal-safe
  char block[kFirstBlockBytes];
  const std::size_t wanted = size < static_cast<std::int64_t>(sizeof block)
                                 ? static_cast<std::size_t>(size)
                                 : sizeof block;
  std::size_t got = 0;
  while (got < wanted) {
    const ssize_t read = sys().pread(fd, block + got, wanted - got, static_cast<off_t>(got));
    if (read < 0 && errno == EINTR) continue;
    if (read <= 0) return false;  // nothing known: no claim of damage
    got += static_cast<std::size_t>(read);
  }
  return std::memchr(block, '\0', got) != nullptr;
}

// Whether the file `fd` of `size` bytes has a hole before its end, where
// the system tells holes. A file whose blocks cover its size has none (and
// the walk through its pages is spared).
bool hole_before_end(int fd, const struct stat& status, std::int64_t size) {  // signal-safe
#if defined(SEEK_DATA) && defined(SEEK_HOLE)
  constexpr std::int64_t kBlockCountUnit = 512;
  if (size == 0 || static_cast<std::int64_t>(status.st_blocks) * kBlockCountUnit >= size) {
    return false;
  }
  // The search moves the file offset, which later writes go on from.
  const off_t resume = sys().lseek(fd, 0, SEEK_CUR);
  // Where holes are not told apart, data is reported from the start and
  // the only hole is the one at the end.
  const off_t data = sys().lseek(fd, 0, SEEK_DATA);
  const bool only_hole = data < 0 && errno == ENXIO;
  const off_t hole = sys().lseek(fd, 0, SEEK_HOLE);
  if (resume >= 0) sys().lseek(fd, resume, SEEK_SET);
  return only_hole || data > 0 || (hole >= 0 && static_cast<std::int64_t>(hole) < size);
#else
  static_cast<void>(fd), static_cast<void>(status), static_cast<void>(size);
  return false;
#endif
}

}  // namespace

bool holds_exactly(int fd, std::int64_t size) {  // signal-safe
  struct stat status;
  if (sys().fstat(fd, &status) != 0) return true;  // nothing known: no claim of damage
  if (static_cast<std::int64_t>(status.st_size) != size) return false;
  return !hole_before_end(fd, status, size) && !nul_in_first_block(fd, size);
}

}  // namespace textio
