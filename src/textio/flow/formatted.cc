// Formatted lines: items placed into fixed-width fields under the control of
// a layout text.
#include "textio/flow/formatted.h"

#include "textio/ending/ending.h"
#include "textio/ending/ending_state.h"
#include "textio/flow/failure_report.h"
#include "textio/flow/units.h"
#include "textio/textio.h"

namespace textio {

constinit formatted_output_state formatted_under_way;

namespace {

// The context of a formatted line begun on a unit that is not connected:
// "start formatted external", as the failure report has always named it.
constexpr std::string_view kFormattedStartContext = "sfe";
constexpr std::string_view kWriteStartContext = "write start";
constexpr std::string_view kTooComplicatedNotice = "format too complicated:";

// Connecting a unit on the spot is not supported: this program only writes
// formatted lines to units it has connected itself.
void check_connected(std::int32_t unit) {
  if (!ending_state_of_run.unit(unit).connected())
    run_fail(kUnitNotConnected, kFormattedStartContext);
}

[[noreturn]] void end_too_complicated(std::string_view layout_text) {
  write_error_line({kTooComplicatedNotice});
  run_abend(layout_text, ending::hard);
}

// Reads the layout; the failure report shows it through its closing
// parenthesis once that was found, the whole text otherwise.
void read_layout_or_fail(std::string_view layout_text) {
  formatted_output_state& state = formatted_under_way;
  if (state.plan_text.holds(layout_text)) {
    statement.show_layout(layout_text.substr(0, state.plan.text_length));
    return;
  }
  state.plan_text.forget();
  const layout_status status = read_layout(layout_text, state.plan);
  const std::size_t length = state.plan.text_length;
  if (length > 0) statement.show_layout(layout_text.substr(0, length));
  switch (status) {
    case layout_status::ok:
      state.plan_text.note(layout_text);
      return;
    case layout_status::too_complicated:
      end_too_complicated(layout_text);
    case layout_status::unreadable:
    case layout_status::never_reaches_field:
      break;
  }
  run_fail(kErrorInFormat, kStatementStartContext);
}

// Arriving at a field gives it its full repeat count.
void move_to(std::int32_t index) {
  formatted_output_state& state = formatted_under_way;
  state.at = index;
  const layout_step& step = state.plan.steps[index];
  state.field_left = is_field(step.kind) ? step.count : 0;
}

// The group that loops on the current field keeps its count in loop_left
// while the inline path goes round it; the walk works with group_left.
void hand_back_loop() {
  formatted_output_state& state = formatted_under_way;
  if (state.loop_left == 0) return;
  state.group_left[state.plan.steps[state.at + 1].depth] = state.loop_left;
  state.loop_left = 0;
}

// At a field, the step after it exists (the layout end comes last).
void take_over_loop() {
  formatted_output_state& state = formatted_under_way;
  const layout_step& next = state.plan.steps[state.at + 1];
  if (!next.loops_on_one_field) return;
  state.loop_left = state.group_left[next.depth];
  state.loop_skip = static_cast<std::size_t>(next.count);
}

// Follows the steps until a field with a repetition left, or, without an
// item waiting, until the layout end. Every group that is entered holds a
// field (read_layout folds the others into skips) and the resume point
// leads to a field, so the walk meets a field within one pass over the
// steps and never goes round for ever.
void walk(bool item_waiting) {
  formatted_output_state& state = formatted_under_way;
  hand_back_loop();
  for (;;) {
    const layout_step& step = state.plan.steps[state.at];
    switch (step.kind) {
      case layout_step_kind::integer_field:
      case layout_step_kind::text_field:
        if (state.field_left > 0) {
          take_over_loop();
          return;
        }
        move_to(state.at + 1);
        break;
      case layout_step_kind::group_start:
        state.group_left[step.depth] = step.count;
        move_to(state.at + 1);
        break;
      case layout_step_kind::skip:
        state.pending_skip += static_cast<std::size_t>(step.count);
        move_to(state.at + 1);
        break;
      case layout_step_kind::group_end:
        move_to(--state.group_left[step.depth] > 0 ? step.link : state.at + 1);
        break;
      case layout_step_kind::layout_end:
        if (!item_waiting) return;
        // The items outran the layout: a skip owed at the end is dropped.
        line_under_way.emit();
        state.pending_skip = 0;
        move_to(step.link);
        break;
    }
  }
}

void put_owed_blanks() {
  formatted_output_state& state = formatted_under_way;
  line_under_way.put_blanks(state.pending_skip);
  state.pending_skip = 0;
}

// A text in a field of `width`: right-aligned when the field is wider,
// its first `width` characters otherwise.
void put_text_in_width(std::string_view text, std::size_t width) {
  if (width > text.size()) {
    line_under_way.put_blanks(width - text.size());
    line_under_way.put_text(text);
  } else {
    line_under_way.put_text(text.substr(0, width));
  }
}

void put_text_in_field(std::string_view text, const layout_step& field) {
  put_owed_blanks();
  if (field.kind == layout_step_kind::text_field && field.width == kWidthOfItem) {
    line_under_way.put_text(text);
  } else {
    put_text_in_width(text, static_cast<std::size_t>(field.width));
  }
}

}  // namespace

void formatted_line_begin(std::int32_t unit, std::string_view layout_text) {
  statement_start_on(unit);
  check_connected(unit);
  statement.begin(unit, statement_kind::formatted_output, layout_text);
  read_layout_or_fail(layout_text);
  move_to(0);
  formatted_output_state& state = formatted_under_way;
  state.loop_left = 0;
  state.pending_skip = 0;
  unit_make_writable(unit, kWriteStartContext);
  line_under_way.begin(ending_state_of_run.unit(unit).output());
}

void formatted_put_text(std::string_view text) {
  put_text_in_field(text, detail::formatted_take_field());
}

void formatted_line_end() {
  statement.set_busy(false);
  walk(false);
  line_under_way.emit();
  formatted_under_way.pending_skip = 0;
  statement.show_layout({});
}

namespace detail {

void formatted_walk_to_field() { walk(true); }

void formatted_put_integer_in_text_field(std::int32_t value, const layout_step& field) {
  char spelled[kMaxDecimalDigits + 1];
  char* const end = spelled + sizeof spelled;
  char* first = write_decimal_backward(end, magnitude_of(value));
  if (value < 0) *--first = '-';
  put_text_in_field({first, static_cast<std::size_t>(end - first)}, field);
}

}  // namespace detail

void formatted_put_integer(std::int32_t value) {
  const layout_step& field = detail::formatted_take_field();
  if (field.kind != layout_step_kind::integer_field) {
    detail::formatted_put_integer_in_text_field(value, field);
    return;
  }
  // The owed blanks and the field in one reservation, all blank at first.
  formatted_output_state& state = formatted_under_way;
  const std::size_t blanks = state.pending_skip;
  const auto width = static_cast<std::size_t>(field.width);
  char* out = line_under_way.reserve(detail::fill_room(blanks + width));
  detail::fill_from_block(out, blanks + width, detail::kBlankBlock);
  detail::write_integer_field(out + blanks, width, value);
  line_under_way.advance(blanks + width);
  state.pending_skip = 0;
}

void formatted_put_integers(const std::int32_t* values, std::size_t count) {
  while (count > 0) {
    if (const layout_step* field = detail::field_of_loop_under_way()) {
      const std::size_t done = detail::put_through_loop(
          count, *field,
          [values](const detail::loop_stretch& stretch) {
            detail::write_looped_integer_fields(values + stretch.first, stretch);
          },
          [](const detail::loop_stretch&) -> std::size_t { return 0; });
      if (done > 0) {
        values += done;
        count -= done;
        continue;
      }
    }
    formatted_put_integer(*values++);
    --count;
  }
}

// The same loop as formatted_put_integers, kept apart: as one template
// over the two kinds of items, the matrix rows' hot path would lose the
// constant value that the compiler propagates into it here.
void formatted_put_repeated_integer(std::int32_t value, std::size_t count) {
  while (count > 0) {
    if (const layout_step* field = detail::field_of_loop_under_way()) {
      const std::size_t done = detail::put_through_loop(
          count, *field,
          [value](const detail::loop_stretch& stretch) {
            detail::write_repeated_integer_fields(value, stretch);
          },
          [value, count](const detail::loop_stretch& a_line) {
            return detail::write_repeated_whole_lines(value, count - a_line.first, a_line);
          });
      if (done > 0) {
        count -= done;
        continue;
      }
    }
    formatted_put_integer(value);
    --count;
  }
}

}  // namespace textio
