// Buffered output over a file descriptor, owned by the program instead of
// going through stdio, so that the signal handlers can flush it: a line is
// written into the free room behind the committed bytes and published by
// one atomic store of `committed_`, and a handler writes only committed
// bytes.
//
// Signal safety, one rule for the ending library (docs/maintainers.md,
// "The signal-safety rule"): each definition is tagged `signal-safe` (a
// handler may run it) or `main flow` (start-up and the main flow only).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "textio/ending/chunks.h"

namespace textio {

// The usual buffer size; tests may choose a tiny one (see ensure_buffer).
inline constexpr std::size_t kOutputBufferBytes = std::size_t{1} << 18;
// The page of a file that whole writes fill.
inline constexpr std::int64_t kFilePageBytes = 4096;
// How much output a watched file takes between two looks at its size.
inline constexpr std::int64_t kCutLookStrideBytes = std::int64_t{16} << 20;

// Writes the `size` bytes at `data` from `done` on, advancing `done` as
// they go. A write to an output that may stall waits until it can take
// bytes and carries only what it can take then: on the main flow the
// handled signals are answered while it waits; in an ending, an output
// that takes nothing for about a second is given up (ETIMEDOUT). Returns 0
// or the error number.
int write_when_writable(int fd, output_kind kind, const char* data, std::size_t size,
                        std::size_t& done);

class fd_output {
 public:
  // What an output watches for as it writes.
  enum class watch : std::uint8_t {
    nothing,
    // A regular file this run holds: whether another process cut it short
    // (emptied it) behind this run's back, seen after a write as a file
    // that no longer reaches its end. The run's next bytes would go out at
    // its own offset and leave NUL bytes in front of them.
    cuts,
  };

  // Starts buffering for `fd`, of `kind`, whose file offset is `position`.
  void attach(int fd, std::int64_t position, output_kind kind, watch watched = watch::nothing);
  // Forgets the descriptor (closing it is the caller's business).
  void detach();

  // Appends one whole line, line end included. Returns 0, or the error
  // number of a write that failed (sticky: later calls return it too).
  // A handler may append too (standard error's text behind the report's
  // lines): it writes behind the published bytes only, where at worst a
  // line the main flow was building goes, and the main flow never resumes.
  int put_line(const char* data, std::size_t size) {  // signal-safe
    const std::size_t used = committed_.load(std::memory_order_relaxed);
    if (size <= capacity_ - used && error_ == 0) {
      std::memcpy(buffer_ + used, data, size);
      committed_.store(used + size, std::memory_order_release);
      return 0;
    }
    return put_line_slow(data, size);
  }

  // From now on its lines are taken and counted as written but never reach
  // the descriptor: another unit writes the same lines into the same file
  // (standard output redirected into the report file).
  void carry_elsewhere();
  bool carried_elsewhere() const { return carried_elsewhere_; }  // signal-safe

  // Writes every committed byte to the descriptor. Returns 0 or the error.
  int flush();
  // The same, for a caller that holds the handled signals off already
  // (blocked, or put off by signals_held).
  int flush_with_signals_held();
  // For the main flow's flush of a full buffer, the signals held: a regular
  // file is written up to the last page boundary of the file that the
  // published bytes reach, and the rest kept at the buffer's start for the
  // next write, so that every write fills whole pages and none is written
  // twice; any other output is written whole. Every ending writes all
  // (flush).
  int flush_to_page_boundary_with_signals_held();

  // The line in progress may be built straight in the free room behind the
  // committed bytes; commit() then publishes it without a copy.
  bool has_buffer() const { return buffer_ != nullptr; }  // signal-safe
  // Allocates a buffer of `bytes` once, kept for the rest of the run;
  // false when no memory is left.
  bool ensure_buffer(std::size_t bytes);
  char* free_room() { return buffer_ + committed_.load(std::memory_order_relaxed); }  // main flow
  std::size_t free_room_size() const {                                                // main flow
    return capacity_ - committed_.load(std::memory_order_relaxed);
  }
  void commit(std::size_t size) {  // main flow
    committed_.store(committed_.load(std::memory_order_relaxed) + size, std::memory_order_release);
  }

  // Whether a flush found the file shorter than what this run had written
  // into it (see watch::cuts).
  bool found_cut_short() const { return cut_short_; }  // signal-safe

  // The file position after the last committed byte.
  std::int64_t position() const {  // signal-safe
    return offset_ + static_cast<std::int64_t>(committed_.load(std::memory_order_acquire));
  }

  // The file position after the last whole line that reached the
  // descriptor; behind it there may be part of a line from a failed write.
  std::int64_t whole_lines_written_end() const { return whole_lines_end_; }  // signal-safe

 private:
  int put_line_slow(const char* data, std::size_t size);
  int write_out(const char* data, std::size_t size, std::size_t& done);
  int write_front_with_signals_held(std::size_t part);
  void note_whole_lines_written(std::size_t written);
  void look_for_cuts(std::int64_t end);

  int fd_ = 0;
  char* buffer_ = nullptr;
  std::size_t capacity_ = 0;
  std::atomic<std::size_t> committed_{0};
  std::int64_t offset_ = 0;
  std::int64_t whole_lines_end_ = 0;
  // Where the next look for another process's cuts is due (watch::cuts).
  std::int64_t next_look_for_cuts_ = 0;
  int error_ = 0;
  // Committed bytes already written by a flush under way: a handler that
  // ends the run while the flush waits for a stalled output writes only
  // the rest.
  std::size_t written_ = 0;
  output_kind kind_ = output_kind::plain;
  watch watched_ = watch::nothing;
  bool cut_short_ = false;
  bool carried_elsewhere_ = false;
};

static_assert(std::atomic<std::size_t>::is_always_lock_free,
              "the signal handlers read the committed length");

}  // namespace textio
