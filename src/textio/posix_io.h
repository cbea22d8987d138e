// Small wrappers over the system calls the channels use. Everything here is
// async-signal-safe, because the signal handlers flush and close the units
// with it.
#pragma once

#include <csignal>
#include <cstddef>

namespace textio {

// Writes all `size` bytes, retrying short writes and EINTR. Returns 0, or
// the error number of the write that failed; `written`, if given, learns
// how many bytes did reach the descriptor.
int write_all(int fd, const char* data, std::size_t size, std::size_t* written = nullptr);

// Blocks the four handled signals for its lifetime, so that a handler never
// finds a unit or a buffer half-way through a change (a flush, an open, a
// close). Lines are appended to buffers without it: the handler writes only
// what was committed (see fd_output).
class signal_block {
 public:
  signal_block();
  ~signal_block();
  signal_block(const signal_block&) = delete;
  signal_block& operator=(const signal_block&) = delete;

 private:
  sigset_t previous_;
};

// The signals the run handles, in the order their handlers are installed.
inline constexpr int kHandledSignals[] = {SIGFPE, SIGABRT, SIGINT, SIGTERM};

}  // namespace textio
