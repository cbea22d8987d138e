// The statement under way and the most recent one: whether one is under
// way (no statement may begin inside another), its unit, and what the
// failure report says of it. Main flow only: the handlers never look here.
#pragma once

#include <cstdint>
#include <string_view>

namespace textio {

inline constexpr std::int32_t kNoUnit = -1;
inline constexpr std::string_view kListIoLayout = "list io";

// What kind of statement begins; each records its own part of the
// statement record (a list statement leaves the access kind as it was).
enum class statement_kind {
  list_output,       // a free-form line
  list_input,        // the count read
  formatted_output,  // a formatted output
  open,              // unit_open
};

// The most recent statement, as the failure report describes it.
struct statement_record {
  std::string_view layout;  // data() is null when there is none
  bool reading = false;
  bool sequential = false;
  bool formatted = false;
  bool external = false;
};

class statement_state {
 public:
  // From a statement's start to its end.
  bool busy() const { return busy_; }
  void set_busy(bool value) { busy_ = value; }

  // Records the statement that begins on `unit` for the failure report;
  // `layout` is a formatted output's layout text (kept, not copied).
  void begin(std::int32_t unit, statement_kind kind, std::string_view layout = {}) {
    current_unit_ = unit;
    has_current_unit_ = true;
    recent_.external = true;
    switch (kind) {
      case statement_kind::open:
        return;
      case statement_kind::list_output:
      case statement_kind::list_input:
        recent_.layout = kListIoLayout;
        break;
      case statement_kind::formatted_output:
        recent_.layout = layout;
        recent_.sequential = true;
        break;
    }
    recent_.reading = kind == statement_kind::list_input;
    recent_.formatted = true;
  }
  // The report shows no layout once a formatted output has ended, and only
  // the part that was read when the layout could not be read whole.
  void show_layout(std::string_view layout) { recent_.layout = layout; }

  // The unit of the most recent statement, kNoUnit before the first. Never
  // cleared: after the last line it still names that line's unit.
  std::int32_t current_unit() const { return has_current_unit_ ? current_unit_ : kNoUnit; }
  const statement_record& recent() const { return recent_; }

 private:
  bool busy_ = false;
  statement_record recent_;
  std::int32_t current_unit_ = 0;
  bool has_current_unit_ = false;
};

extern constinit statement_state statement;

}  // namespace textio
