// Signal safety, one rule for the ending library (docs/maintainers.md,
// "The signal-safety rule"): each definition is tagged `signal-safe` (a
// handler may run it) or `main flow` (start-up and the main flow only).
#include "textio/ending/system_calls.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/statfs.h>
#endif

namespace textio {

namespace {

// Plain functions, not the library's names themselves: open takes its mode
// through a variable argument list, and a C library may define the others
// as macros or inline wrappers.
ssize_t system_write(int fd, const void* data, std::size_t size) {  // signal-safe
  return ::write(fd, data, size);
}
ssize_t system_read(int fd, void* data, std::size_t size) {  // main flow
  return ::read(fd, data, size);
}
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
int system_ftruncate(int fd, off_t length) {  // signal-safe
  return ::ftruncate(fd, length);
}
int system_fsync(int fd) {  // main flow
  return ::fsync(fd);
}
int system_open(const char* path, int flags, mode_t mode) {  // main flow
  return ::open(path, flags, mode);
}
int system_close(int fd) {  // signal-safe
  return ::close(fd);
}
int system_fstat(int fd, struct stat* status) {  // signal-safe
  return ::fstat(fd, status);
}
int system_stat(const char* path, struct stat* status) {  // main flow
  return ::stat(path, status);
}
off_t system_lseek(int fd, off_t offset, int whence) {  // signal-safe
  return ::lseek(fd, offset, whence);
}
int system_flock(int fd, int operation) {  // main flow
  return ::flock(fd, operation);
}
int system_fcntl(int fd, int command, int argument) {  // signal-safe
  return ::fcntl(fd, command, argument);
}
int system_ioctl_int(int fd, unsigned long request, int* value) {  // signal-safe
  return ::ioctl(fd, request, value);
}
int system_unlink(const char* path) {  // main flow
  return ::unlink(path);
}
int system_isatty(int fd) {  // main flow
  return ::isatty(fd);
}
#if defined(__linux__)
int system_file_system_type(int fd, std::uint32_t* type) {  // main flow
  struct statfs status {};
  const int result = ::fstatfs(fd, &status);
  // The magic numbers are 32-bit; f_type's own type differs by target.
  *type = static_cast<std::uint32_t>(status.f_type);
  return result;
}
int system_path_file_system_type(const char* path, std::uint32_t* type) {  // main flow
  struct statfs status {};
  const int result = ::statfs(path, &status);
  *type = static_cast<std::uint32_t>(status.f_type);
  return result;
}
#else
int system_file_system_type(int, std::uint32_t*) {  // main flow
  errno = ENOSYS;
  return -1;
}
int system_path_file_system_type(const char*, std::uint32_t*) {  // main flow
  errno = ENOSYS;
  return -1;
}
#endif
int system_sigaction(int signal_number, const struct sigaction* action,
                     struct sigaction* previous) {  // signal-safe
  return ::sigaction(signal_number, action, previous);
}
int system_nanosleep(const timespec* span, timespec* left) {  // signal-safe
  return ::nanosleep(span, left);
}
int system_sleep_with_mask(const timespec* limit, const sigset_t* mask) {  // main flow
  return ::pselect(0, nullptr, nullptr, nullptr, limit, mask);
}
int system_setitimer(int which, const itimerval* value, itimerval* previous) {  // signal-safe
  return ::setitimer(which, value, previous);
}

constexpr system_calls kCallsOfTheSystem = {
    system_write,
    system_read,
    system_pwrite,
    system_pread,
    system_poll,
    system_poll_with_mask,
    system_ftruncate,
    system_fsync,
    system_open,
    system_close,
    system_fstat,
    system_stat,
    system_lseek,
    system_flock,
    system_fcntl,
    system_ioctl_int,
    system_unlink,
    system_isatty,
    system_file_system_type,
    system_path_file_system_type,
    system_sigaction,
    system_nanosleep,
    system_sleep_with_mask,
    system_setitimer,
};

}  // namespace

const system_calls kSystemCalls = kCallsOfTheSystem;

constinit system_calls active_system_calls = kCallsOfTheSystem;

}  // namespace textio
