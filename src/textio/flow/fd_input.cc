#include "textio/flow/fd_input.h"

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "textio/ending/signals.h"
#include "textio/ending/system_calls.h"

namespace textio {
namespace {

// Only a descriptor that is not open fails F_GETFD with EBADF.
bool is_open(int fd) { return sys().fcntl(fd, F_GETFD, 0) != -1 || errno != EBADF; }

}  // namespace

void fd_input::attach(int fd) {
  fd_ = fd;
  begin_ = end_ = 0;
  has_pushed_back_ = false;
  met_end_ = false;
  read_error_ = 0;
}

int fd_input::refill_and_get() {
  if (met_end_ || read_error_ != 0) return kEndOfFile;
  ssize_t got;
  while ((got = sys().read(fd_, buffer_, sizeof buffer_)) < 0) {
    if (errno == EINTR) continue;
    // "Not now": the input's file description is non-blocking, set so by
    // whoever shares it. That is no end of input; wait for a byte (the
    // handled signals answered meanwhile) and read again.
    if (errno != EAGAIN && errno != EWOULDBLOCK) break;
    wait_with_signals_let_in(fd_, POLLIN);
  }
  // A standard input closed at start holds no input at all: its end, not
  // a device's error. An open descriptor that refuses reading (opened for
  // writing only) gives EBADF too, and is reported by that cause; asked
  // once, when EBADF comes, so reading costs nothing more.
  const int error = got < 0 ? errno : 0;
  if (got == 0 || (error == EBADF && !is_open(fd_))) {
    met_end_ = true;
    return kEndOfFile;
  }
  if (got < 0) {
    read_error_ = error;
    return kEndOfFile;
  }
  begin_ = 1;
  end_ = static_cast<std::size_t>(got);
  return static_cast<unsigned char>(buffer_[0]);
}

}  // namespace textio
