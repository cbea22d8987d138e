// Put in front of every test source by -DTALLYWEAVE_HIDE_LINUX_FACILITIES=ON
// (tests/CMakeLists.txt): the tests then build as on a system that has none
// of what they use beyond POSIX. The macros the feature tests look for are
// taken away, and the calls themselves are poisoned, so that a call left
// outside its feature test is a compile error, not a test that quietly
// passes on Linux only. CI builds the tests this way once (.ci/portability).
#pragma once

// The headers that declare them come first, once, with their guards: a later
// #include of them is then empty and cannot bring the macros back.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

// Setting a pipe's capacity.
#undef F_SETPIPE_SZ
#undef F_GETPIPE_SZ
// Process descriptors (syscall itself stays: the standard library uses it).
#undef SYS_pidfd_open
#undef SYS_pidfd_send_signal
// Mounting a small file system.
#undef MNT_DETACH

#pragma GCC poison pipe2 dup3 ppoll mount umount umount2 pidfd_open pidfd_send_signal ptrace
