#include "textio/posix_io.h"

#include <cerrno>

#include <unistd.h>

namespace textio {

int write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

namespace {
sigset_t handled_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : kHandledSignals) sigaddset(&set, signal_number);
  return set;
}
}  // namespace

signal_block::signal_block() {
  const sigset_t handled = handled_signal_set();
  sigprocmask(SIG_BLOCK, &handled, &previous_);
}

signal_block::~signal_block() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace textio
