#include "textio/ending/system_calls.h"

#include <fcntl.h>
#include <unistd.h>

namespace textio {

namespace {

// Plain functions, not the library's names themselves: open takes its mode
// through a variable argument list, and a C library may define the others
// as macros or inline wrappers.
ssize_t system_write(int fd, const void* data, std::size_t size) {
  return ::write(fd, data, size);
}
int system_poll(pollfd* wanted, nfds_t count, int timeout_ms) {
  return ::poll(wanted, count, timeout_ms);
}
int system_ftruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
int system_fsync(int fd) { return ::fsync(fd); }
int system_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

}  // namespace

const system_calls kSystemCalls = {system_write, system_poll, system_ftruncate, system_fsync,
                                   system_open};

constinit system_calls active_system_calls = {system_write, system_poll, system_ftruncate,
                                              system_fsync, system_open};

}  // namespace textio
