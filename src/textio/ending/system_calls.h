// The system calls the outputs are written with, called through one table
// so that a test can make any of them fail, return short or answer "not
// now" at a byte it chooses, in process and without privileges. The
// program itself never changes the table. Reading it is signal-safe; a
// test changes it only while no handler can run on its behalf.
#pragma once

#include <cstddef>

#include <poll.h>
#include <sys/types.h>

namespace textio {

struct system_calls {
  ssize_t (*write)(int fd, const void* data, std::size_t size);
  int (*poll)(pollfd* wanted, nfds_t count, int timeout_ms);
  int (*ftruncate)(int fd, off_t length);
  int (*fsync)(int fd);
  int (*open)(const char* path, int flags, mode_t mode);
};

// The calls of the system itself.
extern const system_calls kSystemCalls;

// The table in use; kSystemCalls unless a test has put in its own.
extern constinit system_calls active_system_calls;

inline const system_calls& sys() { return active_system_calls; }

}  // namespace textio
