// What a signal handler may see of the run: each unit's descriptor, name
// and output, and whether the channels have started. The main flow changes
// it only through the functions below, each of which blocks the signals
// itself.
//
// Signal safety, one rule for the ending library (docs/maintainers.md,
// "The signal-safety rule"): each definition is tagged `signal-safe` (a
// handler may run it) or `main flow` (start-up and the main flow only).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "textio/ending/fd_output.h"
#include "textio/ending/descriptors.h"
#include "textio/text/failure.h"

namespace textio {

inline constexpr std::int32_t kUnitCount = 100;
inline constexpr std::size_t kMaxFileNameLength = 255;

constexpr bool valid_unit_number(std::int32_t unit) {  // signal-safe
  return unit >= 0 && unit < kUnitCount;
}

// One unit as an ending sees it: not connected, or connected to a
// descriptor with its output; with or without a file name.
class unit_link {
 public:
  bool connected() const { return connected_; }                    // signal-safe
  int fd() const { return fd_; }                                   // signal-safe
  bool named() const { return named_; }                            // signal-safe
  std::string_view name() const { return {name_, name_length_}; }  // signal-safe
  // The name for open(2): always ends with a NUL.
  const char* path() const { return name_; }  // signal-safe
  // In writing mode: made writable (opened for writing, or readied for
  // its first line) since it was connected or last closed. Only a unit in
  // writing mode is flushed, and its file cut behind its lines at its close.
  bool writing() const { return writing_; }  // signal-safe

  fd_output& output() { return output_; }              // signal-safe
  const fd_output& output() const { return output_; }  // signal-safe

 private:
  friend class ending_state;

  void clear_name() {  // signal-safe
    named_ = false;
    name_length_ = 0;
  }

  // A named file is cut at its close; a terminal opened by name is not.
  bool cut_at_close() const { return named_ && kind_ != descriptor_kind::terminal; }  // signal-safe

  int fd_ = 0;
  bool connected_ = false;
  bool named_ = false;
  descriptor_kind kind_ = descriptor_kind::unknown;
  bool writing_ = false;
  char name_[kMaxFileNameLength + 1] = {};
  std::size_t name_length_ = 0;
  fd_output output_;
};

// Where standard error's text goes. Standard error may be the report file
// itself (`2> kofa.txt`, `&> kofa.txt`, a link): written at its own offset
// it would land on the report's first lines.
enum class error_route : std::uint8_t {
  own_offset,   // standard error as it is: another file or device
  nowhere,      // a file another run holds: not a byte goes there
  into_unit,    // the file this run holds: behind the unit's lines, as they go
  behind_unit,  // the same file, the unit closed: at the end its lines left
};

class ending_state {
 public:
  unit_link& unit(std::int32_t number) { return units_[number]; }              // signal-safe
  const unit_link& unit(std::int32_t number) const { return units_[number]; }  // signal-safe

  // Set by the first statement's start.
  bool started() const { return started_.load(std::memory_order_relaxed) != 0; }  // signal-safe
  void mark_started() { started_.store(1, std::memory_order_relaxed); }           // main flow

  // Connects `unit` to `fd`, whose file offset is `position`; the name
  // stays as it is.
  void connect(std::int32_t unit, int fd, std::int64_t position);
  // Gives `unit` the name of the file it is about to be connected to.
  void name(std::int32_t unit, std::string_view file_name);
  void forget_name(std::int32_t unit);
  void set_writing(std::int32_t unit, bool writing);
  // Closes `unit`: the cut behind the lines written, the close of a named
  // file's descriptor. A failed cut leaves the unit connected and named,
  // so that the failure report can name it; a later close then closes it.
  // With `check_held`, a regular file is also checked to hold exactly what
  // the unit wrote (holds_exactly) before it is let go; a file changed
  // behind the run's back is a failure, and the unit then stays connected.
  std::optional<failure> close(std::int32_t unit, bool check_held = false);

  // Routes standard error's text (see error_route), into or behind
  // `unit`.
  void route_standard_error(error_route route, std::int32_t unit = 0);
  error_route standard_error_route() const { return error_route_; }  // signal-safe
  std::int32_t error_unit() const { return error_unit_; }            // signal-safe
  // Once behind the unit: the descriptor its file was written through,
  // kept open (and with it the file's lock) until the run ends, so that
  // no text of this run lands in a file another run may hold by then.
  int error_fd() const { return error_fd_; }  // signal-safe
  // Where the next text goes once it is behind the unit; advanced by what
  // was written there, with the signals blocked by the writer.
  std::int64_t error_offset() const { return error_offset_; }                // signal-safe
  void advance_error_offset(std::int64_t bytes) { error_offset_ += bytes; }  // signal-safe

 private:
  unit_link units_[kUnitCount];
  std::atomic<int> started_{0};  // an int: lock-free on every target
  error_route error_route_ = error_route::own_offset;
  std::int32_t error_unit_ = 0;
  int error_fd_ = kStandardErrorFd;
  std::int64_t error_offset_ = 0;
};

static_assert(std::atomic<int>::is_always_lock_free);

// The run's one instance, in zero-filled storage.
extern constinit ending_state ending_state_of_run;

}  // namespace textio
