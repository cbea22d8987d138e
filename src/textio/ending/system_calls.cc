// Signal safety, one rule for the ending library (docs/maintainers.md,
// "The signal-safety rule"): each definition is tagged `signal-safe` (a
// handler may run it) or `main flow` (start-up and the main flow only).
#include "textio/ending/system_calls.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace textio {

namespace {

// Plain functions, not the library's names themselves: open takes its mode
// through a variable argument list, and a C library may define the others
// as macros or inline wrappers.
ssize_t system_write(int fd, const void* data, std::size_t size) {  // signal-safe
  return ::write(fd, data, size);
}
ssize_t system_read(int fd, void* data, std::size_t size) { return ::read(fd, data, size); }  // main flow
ssize_t system_pwrite(int fd, const void* data, std::size_t size, off_t offset) {  // signal-safe
  return ::pwrite(fd, data, size, offset);
}
ssize_t system_pread(int fd, void* data, std::size_t size, off_t offset) {  // signal-safe
  return ::pread(fd, data, size, offset);
}
int system_poll(pollfd* wanted, nfds_t count, int timeout_ms) {  // signal-safe
  return ::poll(wanted, count, timeout_ms);
}
int system_poll_with_mask(pollfd* wanted, nfds_t count, const sigset_t* mask) {  // main flow
#if defined(TALLYWEAVE_HAVE_PPOLL)
  return ::ppoll(wanted, count, nullptr, mask);
#else
  // Without the atomic swap of the mask: a signal that comes between the
  // two calls is delivered as the first one returns, and the handlers let
  // in here never return, so no wake-up can be lost.
  sigset_t previous;
  sigprocmask(SIG_SETMASK, mask, &previous);
  const int ready = ::poll(wanted, count, -1);
  const int error = errno;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return ready;
#endif
}
int system_ftruncate(int fd, off_t length) { return ::ftruncate(fd, length); }  // signal-safe
int system_fsync(int fd) { return ::fsync(fd); }  // main flow
int system_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }  // main flow
int system_close(int fd) { return ::close(fd); }  // signal-safe
int system_fstat(int fd, struct stat* status) { return ::fstat(fd, status); }  // signal-safe
int system_stat(const char* path, struct stat* status) { return ::stat(path, status); }  // main flow
off_t system_lseek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }  // signal-safe
int system_flock(int fd, int operation) { return ::flock(fd, operation); }  // main flow

constexpr system_calls kCallsOfTheSystem = {
    system_write,  system_read,  system_pwrite, system_pread, system_poll,
    system_poll_with_mask, system_ftruncate, system_fsync, system_open, system_close,
    system_fstat,  system_stat,  system_lseek,  system_flock,
};

}  // namespace

const system_calls kSystemCalls = kCallsOfTheSystem;

constinit system_calls active_system_calls = kCallsOfTheSystem;

}  // namespace textio
