// The state of the one formatted output under way: its layout's steps, the
// position in them, and the tables of its narrow cells (narrow_cells.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "textio/flow/narrow_cells.h"
#include "textio/text/layout.h"

namespace textio {

// The text the plan was read from, when the reading was whole (status ok)
// and the text fits here: a line begun with the same text again takes the
// plan as it stands. The matrix report's rows are thousands of lines with
// one layout each.
struct plan_source {
  static constexpr std::size_t kMostBytes = 64;

  bool holds(std::string_view text) const {
    return valid && text.size() == size && std::memcmp(text.data(), bytes, size) == 0;
  }
  void note(std::string_view text) {
    valid = text.size() <= kMostBytes;
    size = valid ? text.size() : 0;
    if (size > 0) std::memcpy(bytes, text.data(), size);
  }
  void forget() { valid = false; }

  char bytes[kMostBytes] = {};
  std::size_t size = 0;
  bool valid = false;
};

struct formatted_output_state {
  layout plan;
  plan_source plan_text;
  std::int32_t at = 0;          // the current step
  std::int32_t field_left = 0;  // repetitions left of the current step, if a field
  // While the current field is the one field of a group that loops on it
  // (layout_step::loops_on_one_field): that group's repetitions left, kept
  // here instead of in group_left so that the inline path finds it without
  // a look-up; 0 otherwise. With it, the columns the group adds each time
  // round.
  std::int32_t loop_left = 0;
  std::size_t loop_skip = 0;
  std::size_t pending_skip = 0;                  // blank columns owed before the next field
  std::int32_t group_left[kMaxGroupDepth] = {};  // repetitions left per open group level
  narrow_cell_table narrow_cells;
  cell_copies repeated_run;
  cell_copies repeated_line;
};

}  // namespace textio
