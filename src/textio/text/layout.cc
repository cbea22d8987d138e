#include "textio/text/layout.h"

#include <algorithm>

namespace textio {

namespace {

// What each part of a layout adds to the step count that the limit applies
// to: a field and a group start count their repeat count as a step of its
// own.
constexpr std::int32_t kStepsPerOpening = 1;
constexpr std::int32_t kStepsPerField = 2;
constexpr std::int32_t kStepsPerGroupStart = 2;
constexpr std::int32_t kStepsPerSkip = 1;
constexpr std::int32_t kStepsPerGroupEnd = 1;
constexpr std::int32_t kStepsPerLayoutEnd = 1;

// While reading, groups are open before their ends are counted, so more of
// them can be open at once than a complete layout can hold.
constexpr std::int32_t kMaxOpenGroups = (kMaxLayoutSteps - kStepsPerOpening) / kStepsPerGroupStart;
static_assert(kMaxOpenGroups <= 255, "a step keeps its group level in one byte");

constexpr char kBlank = ' ';
constexpr int kNoCharacter = -1;
constexpr std::int32_t kDefaultCount = 1;

// What read_number yields besides a number from 1 to kMaxLayoutNumber.
constexpr std::int32_t kNoNumber = 0;
constexpr std::int32_t kBadNumber = -1;

int upper_case(char c) {
  return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : static_cast<unsigned char>(c);
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }

class layout_reader {
 public:
  layout_reader(std::string_view text, layout& out) : text_(text), out_(out) {
    out_.stored_steps = 0;
    out_.counted_steps = 0;
    out_.text_length = 0;
  }

  layout_status read() {
    if (peek() != '(') return layout_status::unreadable;
    take();
    if (!count_steps(kStepsPerOpening)) return layout_status::too_complicated;
    for (;;) {
      bool opened_group = false;
      const layout_status item_status = read_item(opened_group);
      if (item_status != layout_status::ok) return item_status;
      if (opened_group) continue;  // the group's first item comes next
      // After an item: a comma and the next item, or closing parentheses.
      for (;;) {
        const int c = peek();
        if (c == ',') {
          take();
          break;
        }
        if (c != ')') return layout_status::unreadable;
        take();
        if (open_groups_ == 0) return finish();
        if (const layout_status status = close_group(); status != layout_status::ok) return status;
      }
    }
  }

 private:
  struct open_group {
    std::int32_t start;  // index of the group start step
    bool has_field;
  };

  // The next character that is not a blank, in upper case; kNoCharacter at
  // the end of the text.
  int peek() {
    while (next_ < text_.size() && text_[next_] == kBlank) ++next_;
    return next_ < text_.size() ? upper_case(text_[next_]) : kNoCharacter;
  }

  void take() { ++next_; }

  // The number that comes next, blanks between its digits ignored:
  // kNoNumber when no digit comes next, kBadNumber for 0 or a number above
  // kMaxLayoutNumber.
  std::int32_t read_number() {
    if (!is_digit(peek())) return kNoNumber;
    std::int64_t value = 0;
    for (int c = peek(); is_digit(c); c = peek()) {
      take();
      value = std::min<std::int64_t>(value * 10 + (c - '0'), std::int64_t{kMaxLayoutNumber} + 1);
    }
    if (value == 0 || value > kMaxLayoutNumber) return kBadNumber;
    return static_cast<std::int32_t>(value);
  }

  bool count_steps(std::int32_t steps) {
    out_.counted_steps += steps;
    return out_.counted_steps <= kMaxLayoutSteps;
  }

  // Stored steps never outnumber counted ones, so a store that follows a
  // successful count_steps always fits.
  void store(layout_step_kind kind, std::int32_t count, std::int32_t width = kWidthOfItem,
             std::int32_t link = 0) {
    layout_step& step = out_.steps[out_.stored_steps++];
    step.kind = kind;
    step.depth = static_cast<std::uint8_t>(open_groups_);
    step.loops_on_one_field = false;
    step.count = count;
    step.width = width;
    step.link = link;
  }

  layout_status read_item(bool& opened_group) {
    const std::int32_t repeat = read_number();
    if (repeat == kBadNumber) return layout_status::unreadable;
    const std::int32_t count = repeat == kNoNumber ? kDefaultCount : repeat;
    switch (peek()) {
      case '(':
        take();
        opened_group = true;
        return open_group_of(count);
      case 'I': {
        take();
        const std::int32_t width = read_number();
        if (width == kNoNumber || width == kBadNumber) return layout_status::unreadable;
        return add_field(layout_step_kind::integer_field, count, width);
      }
      case 'A': {
        take();
        const std::int32_t width = read_number();
        if (width == kBadNumber) return layout_status::unreadable;
        return add_field(layout_step_kind::text_field, count,
                         width == kNoNumber ? kWidthOfItem : width);
      }
      case 'X':
        take();
        return add_skip(count);
      default:
        return layout_status::unreadable;
    }
  }

  layout_status add_field(layout_step_kind kind, std::int32_t count, std::int32_t width) {
    if (!count_steps(kStepsPerField)) return layout_status::too_complicated;
    store(kind, count, width);
    if (open_groups_ > 0) {
      groups_[open_groups_ - 1].has_field = true;
    } else {
      has_field_ = true;
    }
    return layout_status::ok;
  }

  layout_status add_skip(std::int32_t columns) {
    if (!count_steps(kStepsPerSkip)) return layout_status::too_complicated;
    store(layout_step_kind::skip, columns);
    return layout_status::ok;
  }

  layout_status open_group_of(std::int32_t count) {
    if (!count_steps(kStepsPerGroupStart) || open_groups_ == kMaxOpenGroups) {
      return layout_status::too_complicated;
    }
    const std::int32_t start = out_.stored_steps;
    store(layout_step_kind::group_start, count);
    if (open_groups_ == 0) {
      has_resume_group_ = true;
      resume_ = start;
    }
    groups_[open_groups_++] = {start, false};
    return layout_status::ok;
  }

  layout_status close_group() {
    if (!count_steps(kStepsPerGroupEnd)) return layout_status::too_complicated;
    const open_group group = groups_[--open_groups_];
    const bool first_level = open_groups_ == 0;
    if (first_level) resume_has_field_ = group.has_field;
    if (!group.has_field) return collapse_into_skip(group.start);
    store_group_end(group.start);
    if (first_level) {
      has_field_ = true;
    } else {
      groups_[open_groups_ - 1].has_field = true;
    }
    return layout_status::ok;
  }

  // Stores the end of the group that starts at `start`, noting whether the
  // group is one field, possibly after one skip.
  void store_group_end(std::int32_t start) {
    const std::int32_t first = start + 1;
    const std::int32_t body_steps = out_.stored_steps - first;
    const layout_step& last = out_.steps[out_.stored_steps - 1];
    const layout_step& leading = out_.steps[first];
    const bool ends_in_field = is_field(last.kind);
    const bool one_field = ends_in_field && body_steps == 1;
    const bool skip_then_field =
        ends_in_field && body_steps == 2 && leading.kind == layout_step_kind::skip;
    const std::int32_t skip_columns = skip_then_field ? leading.count : 0;
    store(layout_step_kind::group_end, skip_columns, kWidthOfItem, first);
    out_.steps[out_.stored_steps - 1].loops_on_one_field = one_field || skip_then_field;
  }

  // A group without a field adds its columns to the pending skip and does
  // nothing else, however often it repeats: it becomes one skip. Any group
  // inside it has already become a skip.
  layout_status collapse_into_skip(std::int32_t start) {
    std::int64_t columns = 0;
    for (std::int32_t i = start + 1; i < out_.stored_steps; ++i) {
      columns = std::min<std::int64_t>(columns + out_.steps[i].count, kMaxLayoutNumber);
    }
    columns *= out_.steps[start].count;
    if (columns > kMaxLayoutNumber) return layout_status::unreadable;
    out_.stored_steps = start;
    store(layout_step_kind::skip, static_cast<std::int32_t>(columns));
    return layout_status::ok;
  }

  layout_status finish() {
    if (!count_steps(kStepsPerLayoutEnd)) return layout_status::too_complicated;
    store(layout_step_kind::layout_end, 0, kWidthOfItem, has_resume_group_ ? resume_ : 0);
    out_.text_length = next_;
    const bool resumes_at_field = has_resume_group_ ? resume_has_field_ : has_field_;
    if (!has_field_ || !resumes_at_field) return layout_status::never_reaches_field;
    return layout_status::ok;
  }

  std::string_view text_;
  std::size_t next_ = 0;
  layout& out_;
  open_group groups_[kMaxOpenGroups] = {};
  std::int32_t open_groups_ = 0;
  bool has_field_ = false;  // anywhere in the layout
  bool has_resume_group_ = false;
  std::int32_t resume_ = 0;
  bool resume_has_field_ = false;
};

}  // namespace

layout_status read_layout(std::string_view text, layout& out) {
  return layout_reader(text, out).read();
}

}  // namespace textio
