// The unit table: one record per unit number 0 to 99, each either not
// connected or connected to a file descriptor with its own buffers.
#pragma once

#include <cstdint>
#include <string_view>

#include "textio/fd_input.h"
#include "textio/fd_output.h"

namespace textio {

inline constexpr std::int32_t kUnitCount = 100;
inline constexpr std::size_t kMaxFileNameLength = 255;
inline constexpr int kNoStream = -1;

struct unit_record {
  int stream = kNoStream;  // the connected descriptor, kNoStream when none
  char file_name[kMaxFileNameLength + 1] = {};
  std::size_t file_name_length = 0;
  bool has_file_name = false;
  bool is_formatted = false;
  bool is_seekable = false;
  bool can_read = false;
  bool can_write = false;
  bool last_was_write = false;
  bool at_end = false;
  fd_output output;
  fd_input input;

  bool connected() const { return stream != kNoStream; }
  std::string_view name() const { return {file_name, file_name_length}; }
};

extern unit_record unit_table[kUnitCount];

constexpr bool valid_unit_number(std::int32_t unit) {
  return unit >= 0 && unit < kUnitCount;
}

void unit_open(std::int32_t unit, std::string_view file_name);
void unit_close(std::int32_t unit);
void unit_flush(std::int32_t unit);
// Makes sure the unit can take a line; 127 with `context` when it cannot.
void unit_make_writable(std::int32_t unit, std::string_view context);

// unit_flush of every unit, in increasing order.
void unit_flush_all();

// Connects a unit to an inherited standard descriptor (units 0, 5, 6).
void unit_connect_standard(std::int32_t unit, int fd, bool last_was_write);

// Closes every connected unit as unit_close would, ignoring failures; the
// work of run_close_all. Async-signal-safe.
void unit_close_all_quietly();

}  // namespace textio
