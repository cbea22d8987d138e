// Put in front of every source of the program and of the tests by
// -DTALLYWEAVE_HIDE_LINUX_FACILITIES=ON (the top-level CMakeLists.txt): both
// then build as on a system that has none of what they use beyond POSIX.
// The macros the feature tests look for are taken away, and the calls
// themselves are poisoned, so that a call left outside its feature test is
// a compile error, not code that quietly works on Linux only. CI builds
// this way once (.ci/portability).
#pragma once

// The headers that declare them come first, once, with their guards: a later
// #include of them is then empty and cannot bring the macros back.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/sendfile.h>
#include <sys/signalfd.h>
#endif

// Setting and asking a pipe's capacity.
#undef F_SETPIPE_SZ
#undef F_GETPIPE_SZ
// Advice for huge pages.
#undef MADV_HUGEPAGE
#undef MADV_POPULATE_WRITE
// Process descriptors (syscall itself stays: the standard library uses it).
#undef SYS_pidfd_open
#undef SYS_pidfd_send_signal
// Mounting a small file system.
#undef MNT_DETACH

// Linux's own calls. (ppoll's presence is a CMake check, which such a build
// answers with no.)
#pragma GCC poison pipe2 dup3 ppoll mount umount umount2 pidfd_open pidfd_send_signal ptrace
#pragma GCC poison prctl epoll_create epoll_create1 epoll_ctl epoll_wait eventfd signalfd
#pragma GCC poison sendfile memfd_create syncfs
