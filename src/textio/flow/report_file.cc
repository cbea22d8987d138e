#include "textio/flow/report_file.h"

#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "textio/ending/ending.h"
#include "textio/ending/ending_state.h"
#include "textio/ending/descriptors.h"
#include "textio/ending/system_calls.h"
#include "textio/flow/failure_report.h"
#include "textio/flow/standard_units.h"

namespace textio {

namespace {

constexpr std::string_view kOpenContext = "open";
constexpr std::string_view kWaitingForTurnBefore = "Another run is using ";
constexpr std::string_view kWaitingForTurnAfter = "; waiting for it to finish...";

// Read and write; read only; write only; created (or a link's target
// created). No way of opening changes a byte: another run may hold the
// file (see wait_for_turn), and this one empties it only once its turn has
// come. A file created here is also opened for reading, whatever its mode
// (the creator's open is granted as asked), so that its first block can be
// read back at the close.
constexpr int kUpdateFlags = O_RDWR | O_CLOEXEC;
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC;
constexpr int kWriteFlags = O_WRONLY | O_CLOEXEC;
constexpr int kCreateFlags = O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC;
constexpr int kLinkTargetFlags = O_WRONLY | O_CREAT | O_CLOEXEC;
constexpr mode_t kCreateMode = 0666;

// How many times a name that changes while the run waits for its turn is
// opened afresh before the run gives up, and what it then reports.
constexpr int kOpenAttempts = 8;
constexpr int kNameKeptChangingError = EAGAIN;

// One way of opening: the descriptor (-1 with errno set when it did not
// work), whether it may be written, and whether it is in writing mode at
// once (opened for writing only: its first line needs no reopening).
struct opening {
  int fd;
  bool opened_for_writing;
  bool writing;
};

int open_past_interruptions(const char* path, int flags) {
  int fd;
  do {
    fd = sys().open(path, flags, kCreateMode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int open_above_standard_streams(const char* path, int flags) {
  return moved_above_standard_streams(open_past_interruptions(path, flags));
}

// Creates `path` for writing. A file created here and then not usable is
// removed again, so that a failed open leaves nothing behind.
int create_for_writing(const char* path) {
  const int fd = open_past_interruptions(path, kCreateFlags);
  if (fd < 0) return fd;
  const int moved = moved_above_standard_streams(fd);
  if (moved < 0) {
    const int error = errno;
    sys().unlink(path);
    errno = error;
  }
  return moved;
}

// Tries the ways of opening, in order: for update, for reading only, for
// writing only (a file the user may write but not read), and for writing a
// file created new.
opening open_in_first_possible_mode(const char* path) {
  int fd = open_above_standard_streams(path, kUpdateFlags);
  if (fd >= 0) return {fd, true, false};
  fd = open_above_standard_streams(path, kReadFlags);
  if (fd >= 0) return {fd, false, false};
  fd = open_above_standard_streams(path, kWriteFlags);
  if (fd < 0 && errno == ENOENT) {
    fd = create_for_writing(path);
    // A file another run created at that moment, or a link that points
    // nowhere (whose target is then created): opened as it is.
    if (fd < 0 && errno == EEXIST) fd = open_above_standard_streams(path, kLinkTargetFlags);
  }
  return {fd, true, true};
}

// One stat(2) of `path`, links followed; a terminal shows as `other` (only
// an open descriptor can tell).
descriptor_facts describe_path(const char* path) {
  struct stat status;
  if (sys().stat(path, &status) != 0) return {};
  return facts_of_status(status, false);
}

bool is_fifo(const char* path) { return describe_path(path).kind == descriptor_kind::fifo; }

// A named pipe is opened for writing only: opened for update, the program
// would be a reader of its own pipe, and a reader that goes away would
// never be noticed. The open waits for a reader; the handled signals are
// not blocked here, so an interrupt ends that wait at once.
opening open_fifo_for_writing(const char* path) {
  return {open_above_standard_streams(path, kWriteFlags), true, true};
}

opening open_by_kind(std::int32_t unit, const char* path) {
  const opening opened =
      is_fifo(path) ? open_fifo_for_writing(path) : open_in_first_possible_mode(path);
  if (opened.fd >= 0 && opened.writing) ending_state_of_run.set_writing(unit, true);
  return opened;
}

// One report per file: two runs in one directory take turns with it
// instead of splicing their lines together. A run that finds the file
// taken says so once and waits, with the handled signals let in, so that
// an interrupt ends it before it has changed a byte. On a file system
// without locks the run goes on without taking turns.
void wait_for_turn(int fd, std::string_view name, bool& waiting_said) {
  if (sys().flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) return;
  if (!waiting_said) {
    write_error_line({kWaitingForTurnBefore, name, kWaitingForTurnAfter});
    waiting_said = true;
  }
  while (sys().flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

// Whether the file opened is still the one that bears `path`: while the
// run waited for its turn the user may have renamed it (to keep an older
// report), removed it or put another in its place. That file is no longer
// this run's to write.
bool still_bears_name(const descriptor_facts& opened, const char* path) {
  return opened.links > 0 && opened.same_file_as(describe_path(path));
}

// Whether `descriptor` is the regular file `file`: a console or standard
// error redirected into it.
bool is_the_same_regular_file(int descriptor, const descriptor_facts& file) {
  return file.kind == descriptor_kind::regular_file &&
         file.same_file_as(describe_descriptor(descriptor));
}

// The file that bears the name, opened in the first way that works once
// the run's turn has come; a file that no longer bears the name by then
// is let go untouched and the name opened afresh, a few times at most. A
// handler that runs while this opens finds the name and no descriptor:
// there is nothing to finish yet.
//
// Standard error that is the file just opened (`2> kofa.txt`, `&>`, a
// link) writes nothing while another run may hold it, the waiting notice
// included: its only place would be that run's report.
struct file_bearing_name {
  opening opened;
  descriptor_facts facts;  // as the run's turn came
  bool is_standard_error;
};

file_bearing_name open_bearing_name(std::int32_t unit, std::string_view name) {
  const char* path = ending_state_of_run.unit(unit).path();
  bool waiting_said = false;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    ending_state_of_run.set_writing(unit, false);
    const opening opened = open_by_kind(unit, path);
    if (opened.fd < 0) run_fail(failure::system(errno, kOpenContext));
    const bool is_standard_error =
        is_the_same_regular_file(kStandardErrorFd, describe_descriptor(opened.fd));
    if (is_standard_error) ending_state_of_run.route_standard_error(error_route::nowhere);
    wait_for_turn(opened.fd, name, waiting_said);
    const descriptor_facts facts = describe_descriptor(opened.fd);
    // A file that lost the name may still be another run's report: a
    // standard error that was it stays silent.
    if (still_bears_name(facts, path)) return {opened, facts, is_standard_error};
    sys().close(opened.fd);
  }
  run_fail(failure::system(kNameKeptChangingError, kOpenContext));
}

// A regular file written by this run holds nothing older from the moment
// the run's turn comes: not even a run ended by SIGKILL, or a machine that
// lost power, leaves an older report's bytes behind this one's. At its
// close it is cut behind the last whole line, as every named file is.
std::optional<failure> empty_for_this_run(int fd, const descriptor_facts& file) {
  if (file.kind != descriptor_kind::regular_file || file.size == 0) return std::nullopt;
  if (sys().ftruncate(fd, 0) != 0) return failure::system(errno, kOpenContext);
  // Made durable before the first line is written, so that after a power
  // loss the file holds this run's lines or nothing, never the older
  // report.
  sys().fsync(fd);
  return std::nullopt;
}

// Standard output redirected into the report file (`> kofa.txt`, `>>`, a
// link): the two units would write the same lines into one file, each at
// its own offset, and an ending could cut the file behind one while the
// other still had lines to add. The report unit alone writes them, so the
// file keeps every rule of the report file (emptied once, whole lines,
// cut behind them) and holds the lines once.
void let_report_carry_console(const descriptor_facts& report) {
  if (is_the_same_regular_file(kStandardOutputFd, report)) {
    ending_state_of_run.unit(kOutputUnit).output().carry_elsewhere();
  }
}

}  // namespace

claimed_file claim_report_file(std::int32_t unit, std::string_view name, unit_connector connect) {
  const auto [opened, facts, is_standard_error] = open_bearing_name(unit, name);
  if (opened.opened_for_writing) {
    if (const std::optional<failure> failed = empty_for_this_run(opened.fd, facts)) {
      sys().close(opened.fd);
      // The file is this run's: its own failure may be said there.
      if (is_standard_error) ending_state_of_run.route_standard_error(error_route::own_offset);
      run_fail(*failed);
    }
  }
  connect(unit, opened.fd, 0);
  // Standard error's text goes behind the report's lines from now on.
  if (is_standard_error && opened.opened_for_writing) {
    ending_state_of_run.route_standard_error(error_route::into_unit, unit);
  }
  let_report_carry_console(facts);
  return {opened.fd, opened.opened_for_writing};
}

int open_for_update(const char* path) { return open_above_standard_streams(path, kUpdateFlags); }

}  // namespace textio
