/*
 * Opens the test's side of a new pseudo-terminal, marks it close-on-exec, grants and unlocks the
 * terminal and keeps its name. On any failure only a message is kept and the descriptor stays -1,
 * which makes ok() false.
 */
#include "support/pseudo_terminal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace test_support {

pseudo_terminal::pseudo_terminal() {
  const int fd = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (fd < 0) {
    problem_ = std::string("posix_openpt: ") + std::strerror(errno);
    return;
  }
  // Set at once, before any other thread of the test can fork.
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  // The steps run in order and stop at the first one that fails; that step's name and errno make
  // up problem_, and the descriptor is closed.
  const char* failed = ::grantpt(fd) != 0 ? "grantpt" : ::unlockpt(fd) != 0 ? "unlockpt" : nullptr;
  const char* name = failed ? nullptr : ::ptsname(fd);
  if (!failed && !name) failed = "ptsname";
  if (failed) {
    problem_ = std::string(failed) + ": " + std::strerror(errno);
    ::close(fd);
    return;
  }
  name_ = name;
  other_side_ = fd;
}

pseudo_terminal::~pseudo_terminal() { close_other_side(); }

int pseudo_terminal::open_terminal() const {
  return ::open(name_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
}

void pseudo_terminal::close_other_side() {
  if (other_side_ >= 0) ::close(other_side_);
  other_side_ = -1;
}

}  // namespace test_support
