// Signal safety, one rule for the ending library (docs/maintainers.md,
// "The signal-safety rule"): each definition is tagged `signal-safe` (a
// handler may run it) or `main flow` (start-up and the main flow only).
#include "textio/ending/descriptors.h"

#include <cerrno>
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
  return facts_of_status(status, S_ISCHR(status.st_mode) && ::isatty(fd) != 0);
}

int moved_above_standard_streams(int fd) {  // main flow
  if (fd < 0 || fd >= kFirstFreeDescriptor) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, kFirstFreeDescriptor);
  // A limit on open files at or below the first free descriptor makes the
  // copy fail as an invalid argument; what ran short is descriptors.
  const int error = errno == EINVAL ? EMFILE : errno;
  ::close(fd);
  errno = error;
  return moved;
}

std::int64_t file_size(int fd) {  // signal-safe
  struct stat status;
  if (sys().fstat(fd, &status) != 0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(status.st_size);
}

bool holds_exactly(int fd, std::int64_t size) {  // signal-safe
  struct stat status;
  if (sys().fstat(fd, &status) != 0) return true;  // nothing known: no claim of damage
  if (static_cast<std::int64_t>(status.st_size) != size) return false;
#if defined(SEEK_DATA) && defined(SEEK_HOLE)
  if (size == 0) return true;
  // The search moves the file offset, which later writes go on from.
  const off_t resume = sys().lseek(fd, 0, SEEK_CUR);
  // Where holes are not told apart, data is reported from the start and
  // the only hole is the one at the end.
  const off_t data = sys().lseek(fd, 0, SEEK_DATA);
  const bool only_hole = data < 0 && errno == ENXIO;
  const off_t hole = sys().lseek(fd, 0, SEEK_HOLE);
  if (resume >= 0) sys().lseek(fd, resume, SEEK_SET);
  if (only_hole || data > 0) return false;
  if (hole >= 0 && static_cast<std::int64_t>(hole) < size) return false;
#endif
  return true;
}

}  // namespace textio
