// The text channels' state as one object: the unit table, the line in
// progress, the formatted output under way, the run marks and the record of
// the most recent statement, which the failure report reads. There is one
// instance for the run, `channels`; the operations of textio.h work on it
// and the signal handlers reach it through one pointer (see ending.cc).
//
// What a handler may read: the run marks (atomics) and whatever the main
// flow changes only with the handled signals blocked (the units' descriptors
// and published output). Everything else here is main-flow only.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "textio/formatted_state.h"
#include "textio/line.h"
#include "textio/pair_pieces.h"
#include "textio/units.h"

namespace textio {

inline constexpr std::int32_t kNoUnit = -1;
inline constexpr std::string_view kListIoLayout = "list io";

// A mark shared with the signal handlers. They run on this same thread, so
// relaxed atomic accesses are enough: plain loads and stores, where a
// sequentially consistent store would cost a locked instruction per line.
class run_mark {
 public:
  bool load() const { return value_.load(std::memory_order_relaxed); }
  void store(bool value) { value_.store(value, std::memory_order_relaxed); }
  bool exchange(bool value) { return value_.exchange(value, std::memory_order_relaxed); }

 private:
  std::atomic<bool> value_{false};
};
static_assert(std::atomic<bool>::is_always_lock_free);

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

class text_channels {
 public:
  unit_record& unit(std::int32_t number) { return units_[number]; }
  const unit_record& unit(std::int32_t number) const { return units_[number]; }
  line_in_progress& line() { return line_; }
  formatted_output_state& formatted() { return formatted_; }
  detail::pair_line_pieces& pair_pieces() { return pair_pieces_; }

  // Run marks: started by channels_start; busy from a statement's start to
  // its end; the two ending marks let each ending happen once. These and
  // unit() are signal-safe.
  bool started() const { return started_.load(); }
  void mark_started() { started_.store(true); }
  bool busy() const { return busy_.load(); }
  void set_busy(bool value) { busy_.store(value); }
  bool idle() const { return started() && !busy(); }
  // True the first time only.
  bool first_failure_report() { return !report_made_.exchange(true); }
  bool first_close_all() { return !close_all_done_.exchange(true); }
  // Set once an ending has begun: from then on no output is waited for
  // long, and no handled signal is let in.
  bool ending_begun() const { return ending_begun_.load(); }
  void mark_ending_begun() { ending_begun_.store(true); }

  // Records the statement that begins on `unit` for the failure report;
  // `layout` is a formatted output's layout text (kept, not copied).
  void begin_statement(std::int32_t unit, statement_kind kind, std::string_view layout = {}) {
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

  // Tests only: the size of the output buffers made from now on.
  void set_output_buffer_bytes(std::size_t bytes) { line_.set_output_buffer_bytes(bytes); }

 private:
  // Every member starts as zero, so the whole object lies in zero-filled
  // storage and costs nothing in the program file.
  unit_record units_[kUnitCount];
  line_in_progress line_;
  formatted_output_state formatted_;
  detail::pair_line_pieces pair_pieces_;
  run_mark started_;
  run_mark busy_;
  run_mark report_made_;
  run_mark close_all_done_;
  run_mark ending_begun_;
  statement_record recent_;
  std::int32_t current_unit_ = 0;
  bool has_current_unit_ = false;
};

extern text_channels channels;

// Connects units 0, 5 and 6; 131 "I/O recursion" if a statement is under way.
void channels_start();

// The start shared by every statement: channels_start unless the channels
// are idle, then busy.
inline void statement_start() {
  if (!channels.idle()) channels_start();
  channels.set_busy(true);
}

// Makes sure the unit can take a line; 127 with `context` when it cannot.
void unit_make_writable(std::int32_t unit, std::string_view context);

// unit_flush of every unit, in increasing order.
void unit_flush_all();

// Connects a unit to an inherited standard descriptor (units 0, 5, 6).
void unit_connect_standard(std::int32_t unit, int fd, bool last_was_write);

}  // namespace textio
