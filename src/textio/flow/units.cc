#include "textio/flow/units.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "textio/ending/ending.h"
#include "textio/ending/ending_state.h"
#include "textio/ending/posix_io.h"
#include "textio/ending/signals.h"
#include "textio/ending/standard_error.h"
#include "textio/ending/system_calls.h"
#include "textio/flow/failure_report.h"
#include "textio/textio.h"

namespace textio {

constinit statement_state statement;

namespace {

constinit unit_record unit_records[kUnitCount];

constexpr int kStandardInputFd = 0;
constexpr int kStandardOutputFd = 1;
constexpr std::int32_t kErrorUnit = 0;
constexpr std::int32_t kInputUnit = 5;
constexpr std::int32_t kOutputUnit = 6;

constexpr std::string_view kOpenContext = "open";
constexpr std::string_view kFlushContext = "flush";
constexpr std::string_view kNoSpaceContext = "no space";
constexpr std::string_view kWaitingForTurnBefore = "Another run is using ";
constexpr std::string_view kWaitingForTurnAfter = "; waiting for it to finish...";

// Read and write; read only; write only; write only, created (or a link's
// target created). No way of opening changes a byte: another run may hold
// the file (see take_turn_with), and this one empties it only once its
// turn has come.
constexpr int kUpdateFlags = O_RDWR | O_CLOEXEC;
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC;
constexpr int kWriteFlags = O_WRONLY | O_CLOEXEC;
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
constexpr int kLinkTargetFlags = O_WRONLY | O_CREAT | O_CLOEXEC;
constexpr mode_t kCreateMode = 0666;

// How many times a name that changes while the run waits for its turn is
// opened afresh before the run gives up, and what it then reports.
constexpr int kOpenAttempts = 8;
constexpr int kNameKeptChangingError = EAGAIN;

std::string_view without_trailing_blanks(std::string_view name) {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return name;
}

int open_once(const char* path, int flags) {
  int fd;
  do {
    fd = sys().open(path, flags, kCreateMode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int open_retrying(const char* path, int flags) {
  return moved_above_standard_streams(open_once(path, flags));
}

// Creates `path` for writing. A file created here and then not usable is
// removed again, so that a failed open leaves nothing behind.
int create_for_writing(const char* path) {
  const int fd = open_once(path, kCreateFlags);
  if (fd < 0) return fd;
  const int moved = moved_above_standard_streams(fd);
  if (moved < 0) {
    const int error = errno;
    ::unlink(path);
    errno = error;
  }
  return moved;
}

std::int64_t current_offset(int fd) {
  const off_t offset = ::lseek(fd, 0, SEEK_CUR);
  return offset < 0 ? 0 : static_cast<std::int64_t>(offset);
}

void connect(std::int32_t unit, int fd, std::int64_t position) {
  shared_state.connect(unit, fd, position);
  unit_records[unit].input.attach(fd);
}

// Tries the ways of opening, in order: for update, for reading only, for
// writing only (a file the user may write but not read), and for writing a
// file created new. Sets whether it may write for the way that worked; -1
// with errno set when none did.
int open_in_first_possible_mode(std::int32_t unit) {
  const char* path = shared_state.unit(unit).path();
  unit_records[unit].can_write = true;
  int fd = open_retrying(path, kUpdateFlags);
  if (fd < 0) {
    fd = open_retrying(path, kReadFlags);
    if (fd >= 0) unit_records[unit].can_write = false;
  }
  if (fd >= 0) return fd;
  fd = open_retrying(path, kWriteFlags);
  if (fd < 0 && errno == ENOENT) {
    fd = create_for_writing(path);
    // A file another run created at that moment, or a link that points
    // nowhere (whose target is then created): opened as it is.
    if (fd < 0 && errno == EEXIST) fd = open_retrying(path, kLinkTargetFlags);
  }
  if (fd >= 0) shared_state.set_writing(unit, true);
  return fd;
}

bool is_fifo(const char* path) { return describe_path(path).kind == descriptor_kind::fifo; }

// A named pipe is opened for writing only: opened for update, the program
// would be a reader of its own pipe, and a reader that goes away would
// never be noticed. The open waits for a reader; the handled signals are
// not blocked here, so an interrupt ends that wait at once.
int open_fifo_for_writing(std::int32_t unit) {
  unit_records[unit].can_write = true;
  shared_state.set_writing(unit, true);
  return open_retrying(shared_state.unit(unit).path(), kWriteFlags);
}

// A regular file written by this run holds nothing older from the moment
// the run's turn comes: not even a run ended by SIGKILL, or a machine that
// lost power, leaves an older report's bytes behind this one's. At its
// close it is cut behind the last whole line, as every named file is.
std::optional<failure> empty_for_this_run(int fd, const descriptor_facts& file) {
  if (file.kind != descriptor_kind::regular_file || file.size == 0) return std::nullopt;
  if (sys().ftruncate(fd, 0) != 0) return failure::system(errno, kOpenContext);
  // Made durable at once, so that after a power loss the file holds this
  // run's lines or nothing, never the older report.
  sys().fsync(fd);
  return std::nullopt;
}

// One report per file: two runs in one directory take turns with it
// instead of splicing their lines together. A run that finds the file
// taken says so once and waits, with the handled signals let in, so that
// an interrupt ends it before it has changed a byte. On a file system
// without locks the run goes on without taking turns.
void take_turn_with(int fd, std::string_view name, bool& waiting_said) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) return;
  if (!waiting_said) {
    write_error_line({kWaitingForTurnBefore, name, kWaitingForTurnAfter});
    waiting_said = true;
  }
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

// Whether the file opened is still the one that bears `path`: while the
// run waited for its turn the user may have renamed it (to keep an older
// report), removed it or put another in its place. That file is no longer
// this run's to write.
bool still_bears_name(const descriptor_facts& opened, const char* path) {
  return opened.links > 0 && opened.same_file_as(describe_path(path));
}

// Standard output redirected into the report file (`> kofa.txt`, `>>`, a
// link): the two units would write the same lines into one file, each at
// its own offset, and an ending could cut the file behind one while the
// other still had lines to add. The report unit alone writes them, so the
// file keeps every rule of the report file (emptied once, whole lines,
// cut behind them) and holds the lines once.
void let_report_carry_console(const descriptor_facts& report) {
  if (report.kind != descriptor_kind::regular_file ||
      !report.same_file_as(describe_descriptor(kStandardOutputFd))) {
    return;
  }
  shared_state.unit(kOutputUnit).output().carry_elsewhere();
}

// Opens the named file in the first way that works and waits for its
// turn; a file that no longer bears the name by then is let go untouched
// and the name opened afresh, a few times at most. A handler that runs
// while this opens finds the name and no descriptor: there is nothing to
// finish yet.
struct opened_file {
  int fd;
  descriptor_facts facts;  // as the run's turn came
};

// Standard error that is the file just opened (`2> kofa.txt`, `&>`, a
// link) writes nothing while another run may hold it, the waiting notice
// included: its only place would be that run's report. Once the file is
// this run's, its text goes behind the report's lines (error_route).
bool standard_error_is(const descriptor_facts& file) {
  return file.kind == descriptor_kind::regular_file &&
         file.same_file_as(describe_descriptor(kStandardErrorFd));
}

opened_file open_bearing_name(std::int32_t unit, std::string_view name) {
  const char* path = shared_state.unit(unit).path();
  bool waiting_said = false;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    shared_state.set_writing(unit, false);
    const int fd = is_fifo(path) ? open_fifo_for_writing(unit) : open_in_first_possible_mode(unit);
    if (fd < 0) run_fail(failure::system(errno, kOpenContext));
    const bool error_is_this_file = standard_error_is(describe_descriptor(fd));
    if (error_is_this_file) shared_state.route_standard_error(error_route::nowhere);
    take_turn_with(fd, name, waiting_said);
    const descriptor_facts facts = describe_descriptor(fd);
    if (still_bears_name(facts, path)) {
      // A file that lost the name may still be another run's report: a
      // standard error that was it stays silent.
      if (error_is_this_file && unit_records[unit].can_write) {
        shared_state.route_standard_error(error_route::into_unit, unit);
      }
      return {fd, facts};
    }
    ::close(fd);
  }
  run_fail(failure::system(kNameKeptChangingError, kOpenContext));
}

void channels_start_unless_idle() {
  if (!channels_idle()) channels_start();
}

void connect_standard(std::int32_t unit, int fd, bool writing) {
  connect(unit, fd, current_offset(fd));
  shared_state.forget_name(unit);
  shared_state.set_writing(unit, writing);
  unit_records[unit].can_write = false;
  unit_records[unit].at_end = false;
}

}  // namespace

unit_record& unit_state(std::int32_t unit) { return unit_records[unit]; }

bool channels_idle() { return shared_state.started() && !statement.busy(); }

void channels_start() {
  if (statement.busy()) run_fail(kAlreadyDoingIo, kRecursionContext);
  shared_state.mark_started();
  note_standard_error();
  connect_standard(kErrorUnit, kStandardErrorFd, true);
  connect_standard(kInputUnit, kStandardInputFd, false);
  connect_standard(kOutputUnit, kStandardOutputFd, true);
}

void statement_start_on(std::int32_t unit) {
  channels_start_unless_idle();
  statement.set_busy(true);
  if (!valid_unit_number(unit)) run_fail(kIllegalUnitNumber, kStatementStartContext);
}

void unit_open(std::int32_t unit, std::string_view file_name) {
  channels_start_unless_idle();
  if (!valid_unit_number(unit)) run_fail(kIllegalUnitNumber, kOpenContext);
  statement.begin(unit, statement_kind::open);
  if (shared_state.unit(unit).connected()) unit_close(unit);

  const std::string_view name = without_trailing_blanks(file_name);
  if (name.size() > kMaxFileNameLength) run_fail(kOutOfFreeSpace, kNoSpaceContext);
  shared_state.name(unit, name);
  unit_records[unit].at_end = false;
  const auto [fd, facts] = open_bearing_name(unit, name);
  if (unit_records[unit].can_write) {
    if (const std::optional<failure> failed = empty_for_this_run(fd, facts)) {
      ::close(fd);
      run_fail(*failed);
    }
  }
  connect(unit, fd, 0);
  let_report_carry_console(facts);
}

void unit_close(std::int32_t unit) {
  if (statement.busy()) run_fail(kAlreadyDoingIo, kRecursionContext);
  if (!valid_unit_number(unit)) return;
  unit_records[unit].at_end = false;
  // Only a close on the main flow tells the run's success, so only it asks
  // whether the file still holds what the run wrote: another process may
  // have emptied it meanwhile (a shell's `> kofa.txt` does so before its
  // program even starts).
  const std::optional<failure> failed = shared_state.close(unit, true);
  // A closed unit takes no line until it is connected again; one whose
  // cut failed stays connected for the report.
  if (!shared_state.unit(unit).connected()) unit_records[unit].can_write = false;
  // The report names the unit that failed, not the one of the last line.
  if (failed) run_fail(failed->on_unit(unit));
}

void unit_flush(std::int32_t unit) {
  if (!valid_unit_number(unit)) return;
  unit_link& link = shared_state.unit(unit);
  if (!link.connected() || !link.writing()) return;
  if (const int failed = link.output().flush(); failed != 0) {
    run_fail(failure::system(failed, kFlushContext).on_unit(unit));
  }
}

void unit_make_writable(std::int32_t unit, std::string_view context) {
  const unit_link& link = shared_state.unit(unit);
  if (link.writing()) return;
  if (unit_records[unit].can_write && link.connected()) {
    shared_state.set_writing(unit, true);
    return;
  }
  if (!link.named()) run_fail(kCantWriteFile, context);
  // Reopen by name for update, in place of the read-only stream, at the
  // position the old one had reached.
  const bool was_connected = link.connected();
  const int old_fd = link.fd();
  const std::int64_t position = was_connected ? current_offset(old_fd) : 0;
  const int fd = open_retrying(link.path(), kUpdateFlags);
  if (fd < 0 || ::lseek(fd, static_cast<off_t>(position), SEEK_SET) < 0) {
    if (fd >= 0) ::close(fd);
    run_fail(kCantWriteFile, context);
  }
  connect(unit, fd, position);
  if (was_connected) ::close(old_fd);
  unit_records[unit].can_write = true;
  shared_state.set_writing(unit, true);
}

void unit_flush_all() {
  for (std::int32_t unit = 0; unit < kUnitCount; ++unit) unit_flush(unit);
}

}  // namespace textio
