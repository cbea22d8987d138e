#include "textio/units.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "textio/line.h"
#include "textio/posix_io.h"
#include "textio/run.h"

namespace textio {

unit_record unit_table[kUnitCount];

namespace {

constexpr std::string_view kOpenContext = "open";
constexpr std::string_view kCloseContext = "close";
constexpr std::string_view kFlushContext = "flush";
constexpr std::string_view kEndfileContext = "endfile";
constexpr std::string_view kNoSpaceContext = "no space";

// Read and write, no truncation; read only; write, creating or emptying.
constexpr int kUpdateFlags = O_RDWR | O_CLOEXEC;
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC;
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
constexpr mode_t kCreateMode = 0666;

std::string_view without_trailing_blanks(std::string_view name) {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return name;
}

// Descriptors 0 to 2 belong to the standard units even when the program
// was started with one of them closed.
constexpr int kFirstFreeDescriptor = 3;

// Opens `path`, never on the number of a closed standard stream: the file
// would then take that stream's place (the count read from the report
// file, the console's lines written into it).
int open_retrying(const char* path, int flags) {
  int fd;
  do {
    fd = ::open(path, flags, kCreateMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 || fd >= kFirstFreeDescriptor) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, kFirstFreeDescriptor);
  const int error = errno;
  ::close(fd);
  errno = error;
  return moved;
}

std::int64_t current_offset(int fd) {
  const off_t offset = ::lseek(fd, 0, SEEK_CUR);
  return offset < 0 ? 0 : static_cast<std::int64_t>(offset);
}

void connect(unit_record& record, int fd, std::int64_t position) {
  record.stream = fd;
  record.is_seekable = ::isatty(fd) == 0;
  record.output.attach(fd, position);
  record.input.attach(fd);
}

// A failure met while closing: what run_fail needs, or nothing.
struct close_failure {
  int number = 0;
  std::string_view context;
  bool is_system_error = true;
  explicit operator bool() const { return number != 0; }
};

// Cuts the file behind the last byte this run wrote, so that no bytes of an
// older, longer file remain behind the new lines.
close_failure cut_behind_written_lines(unit_record& record) {
  close_failure failure;
  std::int64_t written_end = record.output.position();
  if (const int failed = record.output.flush(); failed != 0) {
    // The device refused the last lines (a full disk, say). Cutting behind
    // the last whole line that reached the file leaves no part of a line
    // and no older bytes behind them.
    failure = {failed, kCloseContext};
    written_end = record.output.whole_lines_written_end();
  }
  if (!record.is_seekable || !record.has_file_name) return failure;
  struct stat status;
  if (::fstat(record.stream, &status) != 0) return failure;
  if (written_end >= static_cast<std::int64_t>(status.st_size)) return failure;
  if (::ftruncate(record.stream, static_cast<off_t>(written_end)) != 0 && !failure) {
    return {kTruncationFailed, kEndfileContext, false};
  }
  return failure;
}

// The work of unit_close, failures returned. Signals stay blocked throughout
// so that a handler never closes a unit that is half closed.
close_failure close_unit(unit_record& record) {
  signal_block blocked;
  record.at_end = false;
  if (!record.connected()) {
    record.has_file_name = false;
    record.file_name_length = 0;
    return {};
  }
  if (record.last_was_write) {
    // A failed cut leaves the unit connected and named, so the report can
    // name it; the closing of all units then closes it.
    if (const close_failure failure = cut_behind_written_lines(record)) return failure;
  }
  close_failure failure;
  if (record.has_file_name) {
    if (::close(record.stream) != 0) failure = {errno, kCloseContext};
    record.has_file_name = false;
    record.file_name_length = 0;
  }
  record.output.detach();
  record.stream = kNoStream;
  // A closed unit takes no line until it is connected again.
  record.last_was_write = false;
  record.can_read = false;
  record.can_write = false;
  return failure;
}

// The report names the unit that failed, not the one of the last line.
[[noreturn]] void fail_on_unit(std::int32_t unit, const close_failure& failure) {
  current_unit = unit;
  if (failure.is_system_error) run_fail_system(failure.number, failure.context);
  run_fail(failure.number, failure.context);
}

void channels_ready() {
  if (!channels_idle()) channels_start();
}

}  // namespace

void unit_connect_standard(std::int32_t unit, int fd, bool last_was_write) {
  signal_block blocked;
  unit_record& record = unit_table[unit];
  connect(record, fd, current_offset(fd));
  record.has_file_name = false;
  record.file_name_length = 0;
  record.is_formatted = true;
  record.can_read = false;
  record.can_write = false;
  record.at_end = false;
  record.last_was_write = last_was_write;
}

void unit_open(std::int32_t unit, std::string_view file_name) {
  channels_ready();
  if (!valid_unit_number(unit)) run_fail(kIllegalUnitNumber, kOpenContext);
  current_unit = unit;
  recent_external = true;
  unit_record& record = unit_table[unit];
  if (record.connected()) unit_close(unit);

  const std::string_view name = without_trailing_blanks(file_name);
  if (name.size() > kMaxFileNameLength) run_fail(kOutOfFreeSpace, kNoSpaceContext);
  signal_block blocked;
  std::memcpy(record.file_name, name.data(), name.size());
  record.file_name[name.size()] = '\0';
  record.file_name_length = name.size();
  record.has_file_name = true;
  record.is_formatted = true;
  record.last_was_write = false;
  record.at_end = false;
  record.can_read = true;
  record.can_write = true;

  int fd = open_retrying(record.file_name, kUpdateFlags);
  if (fd < 0) {
    fd = open_retrying(record.file_name, kReadFlags);
    if (fd >= 0) record.can_write = false;
  }
  if (fd < 0) {
    fd = open_retrying(record.file_name, kCreateFlags);
    if (fd >= 0) {
      record.can_read = false;
      record.last_was_write = true;
    }
  }
  if (fd < 0) run_fail_system(errno, kOpenContext);
  connect(record, fd, 0);
}

void unit_close(std::int32_t unit) {
  if (run_busy.load()) run_fail(kAlreadyDoingIo, "I/O recursion");
  if (!valid_unit_number(unit)) return;
  if (const close_failure failure = close_unit(unit_table[unit])) {
    fail_on_unit(unit, failure);
  }
}

void unit_flush(std::int32_t unit) {
  if (!valid_unit_number(unit)) return;
  unit_record& record = unit_table[unit];
  if (!record.connected() || !record.last_was_write) return;
  if (const int failed = record.output.flush(); failed != 0) {
    fail_on_unit(unit, {failed, kFlushContext});
  }
}

void unit_make_writable(std::int32_t unit, std::string_view context) {
  unit_record& record = unit_table[unit];
  if (record.last_was_write) return;
  if (record.can_write && record.connected()) {
    record.last_was_write = true;
    return;
  }
  if (!record.has_file_name) run_fail(kCantWriteFile, context);
  signal_block blocked;
  // Reopen by name for update, in place of the read-only stream, at the
  // position the old one had reached.
  const std::int64_t position = record.connected() ? current_offset(record.stream) : 0;
  if (record.connected()) ::close(record.stream);
  record.output.detach();
  record.stream = kNoStream;
  const int fd = open_retrying(record.file_name, kUpdateFlags);
  if (fd < 0 || ::lseek(fd, static_cast<off_t>(position), SEEK_SET) < 0) {
    if (fd >= 0) ::close(fd);
    run_fail(kCantWriteFile, context);
  }
  connect(record, fd, position);
  record.can_read = true;
  record.can_write = true;
  record.last_was_write = true;
}

void unit_flush_all() {
  for (std::int32_t unit = 0; unit < kUnitCount; ++unit) unit_flush(unit);
}

void unit_close_all_quietly() {
  for (unit_record& record : unit_table) close_unit(record);
}

}  // namespace textio
