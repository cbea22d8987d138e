#include "textio/ending/posix_io.h"

#include <cerrno>
#include <algorithm>
#include <climits>
#include <limits>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "textio/ending/system_calls.h"

namespace textio {

namespace {

// A write of at most this many bytes to a pipe that poll(2) found writable
// fits at once.
constexpr std::size_t kAtomicPipeWrite = PIPE_BUF;

// Room for a terminal's path name.
constexpr std::size_t kTerminalNameBytes = 256;

// A pipe keeps its bytes in pages; a reader that took part of one leaves
// it partly used, so one page of the free room is not counted on. Where the
// pipe's capacity cannot be asked for, its room is unknown: 0, so that only
// the smallest safe write is made. Signal-safe.
std::size_t pipe_room(int fd) {
#ifdef F_GETPIPE_SZ
  constexpr std::size_t kPipePage = 4096;
  const int capacity = ::fcntl(fd, F_GETPIPE_SZ);
  int queued = 0;
  if (capacity <= 0 || ::ioctl(fd, FIONREAD, &queued) != 0 || queued < 0) return 0;
  const auto free = static_cast<std::size_t>(capacity) - std::min(static_cast<std::size_t>(capacity),
                                                                   static_cast<std::size_t>(queued));
  return free >= 2 * kPipePage ? (free / kPipePage - 1) * kPipePage : 0;
#else
  static_cast<void>(fd);
  return 0;
#endif
}

descriptor_kind kind_of(const struct stat& status, bool terminal) {
  if (S_ISREG(status.st_mode)) return descriptor_kind::regular_file;
  if (S_ISFIFO(status.st_mode)) return descriptor_kind::fifo;
  if (S_ISSOCK(status.st_mode)) return descriptor_kind::socket;
  return terminal ? descriptor_kind::terminal : descriptor_kind::other;
}

descriptor_facts facts_of(const struct stat& status, bool terminal) {
  descriptor_facts facts;
  facts.kind = kind_of(status, terminal);
  facts.size = static_cast<std::int64_t>(status.st_size);
  facts.device = static_cast<std::uint64_t>(status.st_dev);
  facts.inode = static_cast<std::uint64_t>(status.st_ino);
  facts.links = static_cast<std::uint64_t>(status.st_nlink);
  return facts;
}

}  // namespace

int poll_writable(int fd, int timeout_ms) {
  pollfd wanted{fd, POLLOUT, 0};
  int ready;
  do {
    ready = sys().poll(&wanted, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  return ready;
}

int moved_above_standard_streams(int fd) {
  if (fd < 0 || fd >= kFirstFreeDescriptor) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, kFirstFreeDescriptor);
  // A limit on open files at or below the first free descriptor makes the
  // copy fail as an invalid argument; what ran short is descriptors.
  const int error = errno == EINVAL ? EMFILE : errno;
  ::close(fd);
  errno = error;
  return moved;
}

int open_nonblocking_terminal(int fd) {
  char name[kTerminalNameBytes];
  if (::ttyname_r(fd, name, sizeof name) != 0) return -1;
  const int opened = moved_above_standard_streams(
      ::open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (opened < 0) return -1;
  // The name may since have been given to another terminal.
  struct stat wanted;
  struct stat got;
  if (::fstat(fd, &wanted) != 0 || ::fstat(opened, &got) != 0 || wanted.st_rdev != got.st_rdev) {
    ::close(opened);
    return -1;
  }
  return opened;
}

std::int64_t file_size(int fd) {
  struct stat status;
  if (sys().fstat(fd, &status) != 0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(status.st_size);
}

bool holds_exactly(int fd, std::int64_t size) {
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

descriptor_facts describe_descriptor(int fd) {
  struct stat status;
  if (sys().fstat(fd, &status) != 0) return {};
  return facts_of(status, S_ISCHR(status.st_mode) && ::isatty(fd) != 0);
}

descriptor_facts describe_path(const char* path) {
  struct stat status;
  if (sys().stat(path, &status) != 0) return {};
  return facts_of(status, false);
}

std::size_t writable_chunk(int fd, output_kind kind, const char* data, std::size_t size) {
  std::size_t reach = kAtomicPipeWrite;
  if (kind == output_kind::plain) return size;
  if (kind == output_kind::pipe) reach = std::max(reach, pipe_room(fd));
  if (size <= reach) return size;
  // A reach without a line end (one line longer than the output can take
  // at once) goes as far as it reaches.
  const std::size_t whole = whole_lines_length(data, reach);
  return whole == 0 ? reach : whole;
}

std::size_t whole_lines_length(const char* data, std::size_t size) {
  while (size > 0 && data[size - 1] != '\n') --size;
  return size;
}

}  // namespace textio
