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
#include <cstdint>
#include <ctime>

#include <poll.h>
#include <sys/stat.h>
#include <sys/time.h>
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
  int (*fcntl)(int fd, int command, int argument);
  // ioctl(2) for the requests that answer with one int (FIONREAD).
  int (*ioctl_int)(int fd, unsigned long request, int* value);
  int (*unlink)(const char* path);
  int (*isatty)(int fd);
  // The type (magic number) of the file system `fd`, or `path`, lies on:
  // fstatfs(2) and statfs(2) where the system has them, ENOSYS elsewhere.
  int (*file_system_type)(int fd, std::uint32_t* type);
  int (*path_file_system_type)(const char* path, std::uint32_t* type);
  int (*sigaction)(int signal_number, const struct sigaction* action, struct sigaction* previous);
  int (*nanosleep)(const timespec* span, timespec* left);
  // Sleeps at most `limit` (nullptr: no limit) with `mask` as the signal
  // mask meanwhile, swapped in and out atomically (pselect with no
  // descriptors).
  int (*sleep_with_mask)(const timespec* limit, const sigset_t* mask);
  int (*setitimer)(int which, const itimerval* value, itimerval* previous);
};

// The calls of the system itself.
extern const system_calls kSystemCalls;

// The table in use; kSystemCalls unless a test has put in its own.
extern constinit system_calls active_system_calls;

inline const system_calls& sys() { return active_system_calls; }  // signal-safe

}  // namespace textio
