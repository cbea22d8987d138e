// Signal safety, one rule for the ending library (docs/maintainers.md,
// "The signal-safety rule"): each definition is tagged `signal-safe` (a
// handler may run it) or `main flow` (start-up and the main flow only).
#include "textio/ending/ending_state.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "textio/ending/signals.h"
#include "textio/ending/system_calls.h"

namespace textio {

constinit ending_state ending_state_of_run;

namespace {

constexpr std::string_view kCloseContext = "close";
constexpr std::string_view kEndfileContext = "endfile";

constexpr std::string_view kChangedElsewhereContext = "cut short by another process";
// What the failure report says of a file changed behind the run's back.
constexpr int kChangedElsewhereError = ESTALE;

// Cuts the file behind the last byte this run wrote, so that no part of a
// line is left behind the new lines; `written_end` is where the file then
// ends.
std::optional<failure> cut_behind_written_lines(int fd, bool cut, fd_output& output,
                                                std::int64_t& written_end) {  // signal-safe
  std::optional<failure> failed;
  written_end = output.position();
  if (const int error = output.flush(); error != 0) {
    // The device refused the last lines (a full disk, say). Cutting behind
    // the last whole line that reached the file leaves no part of a line
    // behind them.
    failed = failure::system(error, kCloseContext);
    written_end = output.whole_lines_written_end();
  }
  if (!cut) return failed;
  struct stat status;
  if (sys().fstat(fd, &status) != 0) return failed;
  if (written_end >= static_cast<std::int64_t>(status.st_size)) return failed;
  if (sys().ftruncate(fd, static_cast<off_t>(written_end)) != 0 && !failed) {
    return failure::numbered(kTruncationFailed, kEndfileContext);
  }
  return failed;
}

}  // namespace

void ending_state::connect(std::int32_t unit, int fd, std::int64_t position) {  // main flow
  const descriptor_kind kind = describe_descriptor(fd).kind;
  signal_block blocked;
  unit_link& link = units_[unit];
  link.fd_ = fd;
  link.connected_ = true;
  link.kind_ = kind;
  // A report file this run holds is watched for another process's cuts:
  // the run cannot stop them, but must not call its report whole after one.
  const bool held_file = link.named_ && kind == descriptor_kind::regular_file;
  link.output_.attach(fd, position, output_kind_of(kind),
                      held_file ? fd_output::watch::cuts : fd_output::watch::nothing);
}

void ending_state::name(std::int32_t unit, std::string_view file_name) {  // main flow
  signal_block blocked;
  unit_link& link = units_[unit];
  std::memcpy(link.name_, file_name.data(), file_name.size());
  link.name_[file_name.size()] = '\0';
  link.name_length_ = file_name.size();
  link.named_ = true;
  link.writing_ = false;
}

void ending_state::forget_name(std::int32_t unit) {  // main flow
  signal_block blocked;
  units_[unit].clear_name();
}

void ending_state::route_standard_error(error_route route, std::int32_t unit) {  // main flow
  signal_block blocked;
  error_route_ = route;
  error_unit_ = unit;
}

void ending_state::set_writing(std::int32_t unit, bool writing) {  // signal-safe
  signal_block blocked;
  units_[unit].writing_ = writing;
}

// Signals stay blocked throughout, so that a handler never closes a unit
// that is half closed.
std::optional<failure> ending_state::close(std::int32_t unit, bool check_held) {  // signal-safe
  signal_block blocked;
  unit_link& link = units_[unit];
  if (!link.connected_) {
    link.clear_name();
    return std::nullopt;
  }
  std::int64_t written_end = link.output_.position();
  if (link.writing_) {
    if (std::optional<failure> failed =
            cut_behind_written_lines(link.fd_, link.cut_at_close(), link.output_, written_end)) {
      return failed;
    }
    if (check_held && link.kind_ == descriptor_kind::regular_file &&
        (link.output_.found_cut_short() || !holds_exactly(link.fd_, written_end))) {
      return failure::system(kChangedElsewhereError, kChangedElsewhereContext);
    }
  }
  // Standard error that is this file goes on behind its lines through the
  // descriptor that holds the lock: closed, it would let another run take
  // the file while this one may still have a message for it.
  const bool keeps_lock_for_standard_error =
      error_route_ == error_route::into_unit && error_unit_ == unit;
  if (keeps_lock_for_standard_error) {
    error_route_ = error_route::behind_unit;
    error_fd_ = link.fd_;
    error_offset_ = written_end;
  }
  std::optional<failure> failed;
  if (link.named_) {
    if (!keeps_lock_for_standard_error && sys().close(link.fd_) != 0) {
      failed = failure::system(errno, kCloseContext);
    }
    link.clear_name();
  }
  link.output_.detach();
  link.connected_ = false;
  link.fd_ = 0;
  // A closed unit takes no line until it is connected again.
  link.writing_ = false;
  return failed;
}

}  // namespace textio
