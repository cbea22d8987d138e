// The system calls behind every outcome of the outputs, the input and the
// report file's claim, called through one table so that a test can make any
// of them fail, return short, answer "not now" or act at a moment it
// chooses (a lock found busy, a rename while the run waits), in process and
// without privileges. The program itself never changes the table; a test
// changes it only while no handler can run on its behalf.
//
// Signal safety, one rule for the ending library (docs/maintainers.md,
// "The signal-safety rule"): each definition is tagged `signal-safe` (a
// handler may run it) or `main flow` (start-up and the main flow only).
#pragma once

#include <csignal>
#include <cstddef>

#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace textio {

struct system_calls {
  ssize_t (*write)(int fd, const void* data, std::size_t size);
  ssize_t (*read)(int fd, void* data, std::size_t size);
  ssize_t (*pwrite)(int fd, const void* data, std::size_t size, off_t offset);
  ssize_t (*pread)(int fd, void* data, std::size_t size, off_t offset);
  int (*poll)(pollfd* wanted, nfds_t count, int timeout_ms);
  // poll(2) with `mask` as the signal mask while it waits, swapped in and
  // out atomically where the system can (ppoll).
  int (*poll_with_mask)(pollfd* wanted, nfds_t count, const sigset_t* mask);
  int (*ftruncate)(int fd, off_t length);
  int (*fsync)(int fd);
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  int (*fstat)(int fd, struct stat* status);
  int (*stat)(const char* path, struct stat* status);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*flock)(int fd, int operation);
};

// The calls of the system itself.
extern const system_calls kSystemCalls;

// The table in use; kSystemCalls unless a test has put in its own.
extern constinit system_calls active_system_calls;

inline const system_calls& sys() { return active_system_calls; }

}  // namespace textio
