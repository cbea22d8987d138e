// The one line in progress, shared by every unit and by both kinds of line
// (free-form and formatted). Its characters go straight into the free room
// of the current unit's output buffer, behind the lines already there, so
// that handing the finished line to the stream with its line end is one
// store that publishes it (see fd_output: a signal handler writes only
// published lines). A line that outgrows the buffer, or a unit without a
// buffer, uses the spare store instead and is copied when it is emitted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "textio/units.h"

namespace textio {

inline constexpr std::int32_t kNoUnit = -1;
// The spare store starts with room for 400 characters and grows, doubling
// from 1024, until it holds the line.
inline constexpr std::size_t kInitialLineCapacity = 400;
inline constexpr std::size_t kFirstGrownLineCapacity = 1024;

// The unit the line belongs to; kNoUnit until the first statement. Never
// cleared: the failure report names the unit of the last statement.
extern std::int32_t current_unit;
// Where the line is built, and how many characters fit there.
extern char* line_store;
extern std::size_t line_capacity;
// Characters in the line so far, every blank and sign included.
extern std::size_t line_position;
// Whether line_store lies in current_unit's output buffer.
extern bool line_in_buffer;

// Points the (empty) line at the free room of the unit's buffer; the usual
// case is inline, allocating the buffer or choosing the spare store is not.
void line_attach_slow(std::int32_t unit);
[[gnu::always_inline]] inline void line_attach(std::int32_t unit) {
  fd_output& output = unit_table[unit].output;
  if (!output.has_buffer()) {
    line_attach_slow(unit);
    return;
  }
  line_store = output.free_room();
  line_capacity = output.free_room_size();
  line_in_buffer = true;
}

// Makes room for the line to reach `needed_position` and its line end:
// flushes the buffer's published lines and moves the line to its start, or
// moves the line to the spare store, or grows that. Ends the run with 113
// "malloc failure" when no memory is left, or with the write's error.
void line_grow(std::size_t needed_position);

// Room for `extra` more characters and the line end; returns where the next
// character goes. The caller advances line_position itself.
inline char* line_reserve(std::size_t extra) {
  if (line_position + extra >= line_capacity) line_grow(line_position + extra);
  return line_store + line_position;
}

inline void line_put_text(std::string_view text) {
  char* out = line_reserve(text.size());
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  line_position += text.size();
}

inline void line_put_blanks(std::size_t count) {
  char* out = line_reserve(count);
  std::memset(out, ' ', count);
  line_position += count;
}

[[noreturn]] void line_emit_failed(int error_number);

// A line built in the spare store is copied to the stream.
void line_emit_from_spare_store(std::size_t size);

// Hands the line and one newline to current_unit's stream and starts the
// next line at position 0. A write the device refuses ends the run.
[[gnu::always_inline]] inline void line_emit() {
  // line_reserve always leaves room for the line end.
  line_store[line_position] = '\n';
  const std::size_t size = line_position + 1;
  line_position = 0;
  if (line_in_buffer) {
    unit_table[current_unit].output.commit(size);
    line_store += size;
    line_capacity -= size;
    return;
  }
  line_emit_from_spare_store(size);
}

}  // namespace textio
