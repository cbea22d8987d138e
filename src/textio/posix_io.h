// The system call wrapper the channels write with.
#pragma once

#include <cstddef>

namespace textio {

// Writes all `size` bytes, retrying short writes and EINTR. Returns 0, or
// the error number of the write that failed; `written`, if given, learns
// how many bytes did reach the descriptor. Signal-safe: write(2) only.
int write_all(int fd, const char* data, std::size_t size, std::size_t* written = nullptr);

}  // namespace textio
