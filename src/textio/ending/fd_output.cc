// Signal safety, one rule for the ending library (docs/maintainers.md,
// "The signal-safety rule"): each definition is tagged `signal-safe` (a
// handler may run it) or `main flow` (start-up and the main flow only).
#include "textio/ending/fd_output.h"

#include <cerrno>
#include <cstdlib>

#include <unistd.h>

#include "textio/ending/chunks.h"
#include "textio/ending/signals.h"
#include "textio/ending/system_calls.h"

namespace textio {

namespace {

// One write of `want` bytes from `data + done`, advancing `done`.
ssize_t write_some(int fd, output_kind kind, const char* data, std::size_t want,
                   std::size_t& done) {  // signal-safe
  if (write_may_wait(kind)) return write_that_may_wait(fd, data + done, want, done);
  const ssize_t put = sys().write(fd, data + done, want);
  if (put > 0) done += static_cast<std::size_t>(put);
  return put;
}

}  // namespace

int write_when_writable(int fd, output_kind kind, const char* data, std::size_t size,
                        std::size_t& done) {  // signal-safe
  while (done < size) {
    std::size_t want = size - done;
    if (kind != output_kind::plain) {
      if (!wait_until_writable(fd)) return ETIMEDOUT;
      want = writable_chunk(fd, kind, data + done, want);
    }
    const ssize_t put = write_some(fd, kind, data, want, done);
    if (put > 0) {
      note_output_progress();
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    // Not now: made non-blocking by whoever shares the description. A
    // polled output that said it could take bytes and then took none (a
    // terminal stopped since, another writer first) is asked again after a
    // pause, not at once, so as not to spin.
    const bool waited =
        kind == output_kind::plain ? wait_until_writable(fd) : pause_after_refusal();
    if (!waited) return ETIMEDOUT;
  }
  return 0;
}

void fd_output::attach(int fd, std::int64_t position, output_kind kind,
                       watch watched) {  // main flow
  signal_block blocked;
  fd_ = fd;
  kind_ = kind;
  watched_ = watched;
  cut_short_ = false;
  carried_elsewhere_ = false;
  written_ = 0;
  offset_ = position;
  whole_lines_end_ = position;
  next_look_for_cuts_ = position;
  error_ = 0;
  committed_.store(0, std::memory_order_release);
}

void fd_output::detach() {  // signal-safe
  signal_block blocked;
  fd_ = 0;
  carried_elsewhere_ = false;
  written_ = 0;
  committed_.store(0, std::memory_order_release);
}

int fd_output::flush() {  // signal-safe
  const signals_held held;
  return flush_with_signals_held();
}

int fd_output::write_out(const char* data, std::size_t size, std::size_t& done) {  // signal-safe
  if (carried_elsewhere_) {
    done = size;
    return 0;
  }
  const int error = write_when_writable(fd_, kind_, data, size, done);
  if (error == 0 && watched_ == watch::cuts)
    look_for_cuts(offset_ + static_cast<std::int64_t>(size));
  return error;
}

// After a write that ended at `end`: the file must still reach it, or
// another process cut it short meanwhile. One look per stride of output,
// not per buffer: the close looks once more, and at the file's first
// block and holes, which is where a cut shows that came before a write.
void fd_output::look_for_cuts(std::int64_t end) {  // signal-safe
  if (cut_short_ || end < next_look_for_cuts_) return;
  if (file_size(fd_) < end) cut_short_ = true;
  next_look_for_cuts_ = end + kCutLookStrideBytes;
}

int fd_output::flush_with_signals_held() {  // signal-safe
  if (error_ != 0) return error_;
  const std::size_t used = committed_.load(std::memory_order_acquire);
  if (used == 0) return 0;
  return write_front_with_signals_held(used);
}

int fd_output::flush_to_page_boundary_with_signals_held() {  // signal-safe
  if (error_ != 0) return error_;
  const std::size_t used = committed_.load(std::memory_order_acquire);
  const std::int64_t end = offset_ + static_cast<std::int64_t>(used);
  const std::int64_t page_end = end - end % kFilePageBytes;
  // Only a file written from the buffer's start, that reaches a page
  // boundary beyond its offset; the rest is written whole.
  if (kind_ != output_kind::plain || carried_elsewhere_ || written_ != 0 || page_end <= offset_) {
    return flush_with_signals_held();
  }
  return write_front_with_signals_held(static_cast<std::size_t>(page_end - offset_));
}

// Writes the first `part` published bytes (all of them, or up to a page
// boundary of the file) and moves the rest, perhaps part of a line, to the
// buffer's start; the hold keeps a handler from seeing it half moved.
int fd_output::write_front_with_signals_held(std::size_t part) {  // signal-safe
  const std::size_t used = committed_.load(std::memory_order_acquire);
  error_ = write_out(buffer_, part, written_);
  if (error_ != 0) {
    note_whole_lines_written(written_);
    return error_;
  }
  if (part == used) {
    whole_lines_end_ = offset_ + static_cast<std::int64_t>(part);  // published bytes end a line
  } else {
    note_whole_lines_written(part);
    std::memmove(buffer_, buffer_ + part, used - part);
  }
  offset_ += static_cast<std::int64_t>(part);
  written_ = 0;
  committed_.store(used - part, std::memory_order_release);
  return 0;
}

// The buffer's first `written` bytes reached the file: the last line end
// among them ends the whole lines written. (The buffer may start inside a
// line whose start went out before; none among them: as before.)
void fd_output::note_whole_lines_written(std::size_t written) {  // signal-safe
  const std::size_t whole = whole_lines_length(buffer_, written);
  if (whole > 0) whole_lines_end_ = offset_ + static_cast<std::int64_t>(whole);
}

void fd_output::carry_elsewhere() {  // main flow
  signal_block blocked;
  carried_elsewhere_ = true;
}

bool fd_output::ensure_buffer(std::size_t bytes) {  // main flow
  if (buffer_ == nullptr) {
    // The buffer is kept for the rest of the run, also when the unit is
    // closed, so the signal path never has to free anything.
    signal_block blocked;
    // malloc, not new: with memory this short the C++ runtime may not even
    // find room for the exception a failed new raises inside, and stops
    // the run before any report could be made.
    buffer_ = static_cast<char*>(std::malloc(bytes));
    if (buffer_ != nullptr) capacity_ = bytes;
  }
  return buffer_ != nullptr;
}

int fd_output::put_line_slow(const char* data, std::size_t size) {  // signal-safe
  const signals_held held;
  if (const int failed = flush_with_signals_held(); failed != 0) return failed;
  if (size <= capacity_) {
    std::memcpy(buffer_, data, size);
    committed_.store(size, std::memory_order_release);
    return 0;
  }
  // A line longer than the whole buffer goes out on its own.
  std::size_t done = 0;
  error_ = write_out(data, size, done);
  if (error_ == 0) {
    offset_ += static_cast<std::int64_t>(size);
    whole_lines_end_ = offset_;
  }
  return error_;
}

}  // namespace textio
