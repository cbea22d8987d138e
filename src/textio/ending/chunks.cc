// Signal safety, one rule for the ending library (docs/maintainers.md,
// "The signal-safety rule"): each definition is tagged `signal-safe` (a
// handler may run it) or `main flow` (start-up and the main flow only).
#include "textio/ending/chunks.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>

#include "textio/ending/system_calls.h"

namespace textio {

namespace {

// A write of at most this many bytes to a pipe that poll(2) found writable
// fits at once.
constexpr std::size_t kAtomicPipeWrite = PIPE_BUF;

// A pipe keeps its bytes in pages; a reader that took part of one leaves
// it partly used, so one page of the free room is not counted on. Where the
// pipe's capacity cannot be asked for, its room is unknown: 0, so that only
// the smallest safe write is made.
std::size_t pipe_room(int fd) {  // signal-safe
#ifdef F_GETPIPE_SZ
  constexpr std::size_t kPipePage = 4096;
  const int capacity = sys().fcntl(fd, F_GETPIPE_SZ, 0);
  int queued = 0;
  if (capacity <= 0 || sys().ioctl_int(fd, FIONREAD, &queued) != 0 || queued < 0) return 0;
  const auto free = static_cast<std::size_t>(capacity) -
                    std::min(static_cast<std::size_t>(capacity), static_cast<std::size_t>(queued));
  return free >= 2 * kPipePage ? (free / kPipePage - 1) * kPipePage : 0;
#else
  static_cast<void>(fd);
  return 0;
#endif
}

}  // namespace

int poll_writable(int fd, int timeout_ms) {  // signal-safe
  pollfd wanted{fd, POLLOUT, 0};
  int ready;
  do {
    ready = sys().poll(&wanted, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  return ready;
}

std::size_t writable_chunk(int fd, output_kind kind, const char* data,
                           std::size_t size) {  // signal-safe
  std::size_t reach = kAtomicPipeWrite;
  if (kind == output_kind::plain) return size;
  if (kind == output_kind::pipe) reach = std::max(reach, pipe_room(fd));
  if (size <= reach) return size;
  // A reach without a line end (one line longer than the output can take
  // at once) goes as far as it reaches.
  const std::size_t whole = whole_lines_length(data, reach);
  return whole == 0 ? reach : whole;
}

std::size_t whole_lines_length(const char* data, std::size_t size) {  // signal-safe
  while (size > 0 && data[size - 1] != '\n') --size;
  return size;
}

}  // namespace textio
