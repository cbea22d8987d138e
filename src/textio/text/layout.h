// Layout texts such as "(A4,24(1X,I2))", read into a short list of steps
// that the formatted lines walk through. Reading is a pure function of the
// text with a fixed-size result, so it allocates nothing and never ends the
// run itself: the caller decides what an unusable layout costs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace textio {

// The most steps a layout may yield, counted as layout_counted_steps says.
inline constexpr std::int32_t kMaxLayoutSteps = 300;
// Every group costs at least three counted steps (its start counts two, its
// end one), beside the two of the outer parentheses, so no readable layout
// has more levels of groups than this.
inline constexpr std::int32_t kMaxGroupDepth = (kMaxLayoutSteps - 2) / 3;
// The largest repeat count, width or column count a layout may write.
inline constexpr std::int32_t kMaxLayoutNumber = 2147483647;
// A text field written without a width is as wide as the text placed in it.
inline constexpr std::int32_t kWidthOfItem = 0;

// The layout end comes first so that an unused step is all zero.
enum class layout_step_kind : std::uint8_t {
  layout_end,
  group_start,
  group_end,
  skip,
  integer_field,
  text_field,
};

constexpr bool is_field(layout_step_kind kind) {
  return kind == layout_step_kind::integer_field || kind == layout_step_kind::text_field;
}

// One stored step. A group that holds no field is stored as the single skip
// it amounts to (its columns times its repetitions), so that walking from
// one field to the next never takes more than one pass over the steps.
struct layout_step {
  layout_step_kind kind = layout_step_kind::layout_end;
  // Nesting level of a group start or end: 0 for a group directly inside
  // the outer parentheses.
  std::uint8_t depth = 0;
  // Group end of a group that holds one field, possibly after one skip, as
  // 24(1X,I2) does: the step just before it is that field, and repeating
  // the group means adding `count` columns to the pending skip and giving
  // the field its repetitions again. The formatted lines take this short
  // way for the many items of such a group.
  bool loops_on_one_field = false;
  // Repeat count of a group start or field; column count of a skip; for a
  // group end that loops on one field, the columns of the skip before it.
  std::int32_t count = 0;
  // Field width (kWidthOfItem for a text field without one).
  std::int32_t width = kWidthOfItem;
  // Group end: index of the first step inside its group. Layout end: index
  // of the resume point.
  std::int32_t link = 0;
};

enum class layout_status {
  ok,
  unreadable,
  too_complicated,  // more than kMaxLayoutSteps steps
  // Readable, but the walk could pass the layout end without meeting a field
  // (no field at all, or none in the group where it resumes) and would then
  // emit empty lines for ever.
  never_reaches_field,
};

struct layout {
  layout_step steps[kMaxLayoutSteps];
  std::int32_t stored_steps = 0;   // entries used in `steps`, the layout end last
  std::int32_t counted_steps = 0;  // steps as the 300-step limit counts them
  // Characters of the text through the parenthesis that closes the layout;
  // 0 when reading stopped before it.
  std::size_t text_length = 0;
};

// Reads `text` into `out`. Blanks are ignored everywhere (also between the
// digits of a number) and letters may be of either case; text after the
// closing parenthesis is ignored. `out` is complete only when the result is
// layout_status::ok; its text_length is set whenever the closing
// parenthesis was reached.
layout_status read_layout(std::string_view text, layout& out);

}  // namespace textio
