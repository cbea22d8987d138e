#include "textio/fd_output.h"

#include <new>

#include "textio/ending.h"
#include "textio/posix_io.h"

namespace textio {

namespace {
// Length of the longest prefix of `data` that ends with a line end.
std::size_t whole_lines_length(const char* data, std::size_t size) {
  while (size > 0 && data[size - 1] != '\n') --size;
  return size;
}
}  // namespace

void fd_output::attach(int fd, std::int64_t position) {
  signal_block blocked;
  fd_ = fd;
  offset_ = position;
  whole_lines_end_ = position;
  error_ = 0;
  committed_.store(0, std::memory_order_release);
}

void fd_output::detach() {
  signal_block blocked;
  fd_ = 0;
  committed_.store(0, std::memory_order_release);
}

int fd_output::flush() {
  signal_block blocked;
  return flush_blocked();
}

// Signal-safe: write(2) only.
int fd_output::flush_blocked() {
  if (error_ != 0) return error_;
  const std::size_t used = committed_.load(std::memory_order_acquire);
  if (used == 0) return 0;
  std::size_t written = 0;
  error_ = write_all(fd_, buffer_, used, &written);
  if (error_ != 0) {
    // The buffer starts with a whole line; keep what reached the file up to
    // its last line end.
    whole_lines_end_ = offset_ + static_cast<std::int64_t>(whole_lines_length(buffer_, written));
    return error_;
  }
  offset_ += static_cast<std::int64_t>(used);
  whole_lines_end_ = offset_;
  committed_.store(0, std::memory_order_release);
  return 0;
}

bool fd_output::ensure_buffer(std::size_t bytes) {
  if (buffer_ == nullptr) {
    // The buffer is kept for the rest of the run, also when the unit is
    // closed, so the signal path never has to free anything. Without memory
    // the lines go out unbuffered, which is slower but loses nothing.
    signal_block blocked;
    buffer_ = new (std::nothrow) char[bytes];
    if (buffer_ != nullptr) capacity_ = bytes;
  }
  return buffer_ != nullptr;
}

int fd_output::put_line_slow(const char* data, std::size_t size) {
  signal_block blocked;
  if (const int failed = flush_blocked(); failed != 0) return failed;
  if (size <= capacity_) {
    std::memcpy(buffer_, data, size);
    committed_.store(size, std::memory_order_release);
    return 0;
  }
  error_ = write_all(fd_, data, size);
  if (error_ == 0) {
    offset_ += static_cast<std::int64_t>(size);
    whole_lines_end_ = offset_;
  }
  return error_;
}

}  // namespace textio
