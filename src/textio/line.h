// The one line in progress, shared by every unit and by both kinds of line
// (free-form and formatted). Characters are put into `line_store` and the
// whole line is handed to the current unit's stream by line_emit, with its
// line end, in one piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "textio/units.h"

namespace textio {

inline constexpr std::int32_t kNoUnit = -1;
inline constexpr std::size_t kInitialLineCapacity = 400;
inline constexpr std::size_t kFirstGrownLineCapacity = 1024;
// Every store has this many bytes more than its capacity, so that short
// lines can be copied in fixed-size blocks that read past the line end.
inline constexpr std::size_t kLineStoreSlack = kShortLineBlock;

// The unit the line belongs to; kNoUnit until the first statement. Never
// cleared: the failure report names the unit of the last statement.
extern std::int32_t current_unit;
extern char* line_store;
extern std::size_t line_capacity;
// Characters in the line so far, every blank and sign included.
extern std::size_t line_position;

// Replaces the store by a larger one (1024 characters first, then doubled
// until it exceeds `needed_position`), keeping the characters so far. Ends
// the run with 113 "malloc failure" when no memory is left.
void line_grow(std::size_t needed_position);

// Room for `extra` more characters and the line end; returns where the next
// character goes. The caller advances line_position itself.
inline char* line_reserve(std::size_t extra) {
  if (line_position + extra >= line_capacity) line_grow(line_position + extra);
  return line_store + line_position;
}

inline void line_put_char(char c) {
  *line_reserve(1) = c;
  ++line_position;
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

// Hands the line and one newline to current_unit's stream and starts the
// next line at position 0. A write the device refuses ends the run.
[[gnu::always_inline]] inline void line_emit() {
  // line_reserve always leaves room for the line end.
  line_store[line_position] = '\n';
  const std::size_t size = line_position + 1;
  line_position = 0;
  if (const int failed = unit_table[current_unit].output.put_line(line_store, size); failed != 0) {
    line_emit_failed(failed);
  }
}

}  // namespace textio
