// The unit record: what the channels know of one unit number, either not
// connected or connected to a file descriptor with its own buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "textio/fd_input.h"
#include "textio/fd_output.h"

namespace textio {

inline constexpr std::int32_t kUnitCount = 100;
inline constexpr std::size_t kMaxFileNameLength = 255;

constexpr bool valid_unit_number(std::int32_t unit) {
  return unit >= 0 && unit < kUnitCount;
}

// Every member starts as zero, so that the table of a hundred records lies
// in zero-filled storage and costs nothing in the program file.
struct unit_record {
  bool is_connected = false;
  int stream = 0;  // the connected descriptor
  char file_name[kMaxFileNameLength + 1] = {};
  std::size_t file_name_length = 0;
  bool has_file_name = false;
  bool is_formatted = false;
  bool is_seekable = false;
  bool can_write = false;
  bool last_was_write = false;
  bool at_end = false;
  fd_output output;
  fd_input input;

  bool connected() const { return is_connected; }
  std::string_view name() const { return {file_name, file_name_length}; }
  // No longer connected; closing the descriptor is the caller's business.
  void disconnect() {  // signal-safe
    output.detach();
    is_connected = false;
    stream = 0;
  }
  void forget_name() {  // signal-safe
    has_file_name = false;
    file_name_length = 0;
  }
};

}  // namespace textio
