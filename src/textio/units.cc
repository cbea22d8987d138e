// unit_open, unit_close, unit_flush and making a unit writable.
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "textio/channels.h"
#include "textio/ending.h"
#include "textio/failure.h"
#include "textio/posix_io.h"
#include "textio/textio.h"

namespace textio {

namespace {

constexpr std::string_view kOpenContext = "open";
constexpr std::string_view kFlushContext = "flush";
constexpr std::string_view kNoSpaceContext = "no space";
constexpr std::string_view kWaitingForTurnBefore = "Another run is writing ";
constexpr std::string_view kWaitingForTurnAfter = "; waiting for it to finish.";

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
  record.is_connected = true;
  record.is_seekable = ::isatty(fd) == 0;
  record.output.attach(fd, position);
  record.input.attach(fd);
}

// Tries the three ways of opening, in order: for update without
// truncation, for reading only, for writing with create or replace. Sets
// whether it may write for the way that worked; -1 when none did.
int open_in_first_possible_mode(unit_record& record) {
  record.can_write = true;
  int fd = open_retrying(record.file_name, kUpdateFlags);
  if (fd < 0) {
    fd = open_retrying(record.file_name, kReadFlags);
    if (fd >= 0) record.can_write = false;
  }
  if (fd < 0) {
    fd = open_retrying(record.file_name, kCreateFlags);
    if (fd >= 0) record.last_was_write = true;
  }
  return fd;
}

// One report per file: two runs in one directory take turns with it
// instead of splicing their lines together. A run that finds the file
// taken says so once and waits, with the handled signals let in, so that
// an interrupt ends it before it has changed a byte. On a file system
// without locks the run goes on as before.
void take_turn_with(int fd, std::string_view name) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) return;
  write_error_line({kWaitingForTurnBefore, name, kWaitingForTurnAfter});
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

void channels_ready() {
  if (!channels.idle()) channels_start();
}

}  // namespace

void unit_connect_standard(std::int32_t unit, int fd, bool last_was_write) {
  signal_block blocked;
  unit_record& record = channels.unit(unit);
  connect(record, fd, current_offset(fd));
  record.forget_name();
  record.is_formatted = true;
  record.can_write = false;
  record.at_end = false;
  record.last_was_write = last_was_write;
}

void unit_open(std::int32_t unit, std::string_view file_name) {
  channels_ready();
  if (!valid_unit_number(unit)) run_fail(kIllegalUnitNumber, kOpenContext);
  channels.begin_statement(unit, statement_kind::open);
  unit_record& record = channels.unit(unit);
  if (record.connected()) unit_close(unit);

  const std::string_view name = without_trailing_blanks(file_name);
  if (name.size() > kMaxFileNameLength) run_fail(kOutOfFreeSpace, kNoSpaceContext);
  int fd;
  {
    signal_block blocked;
    std::memcpy(record.file_name, name.data(), name.size());
    record.file_name[name.size()] = '\0';
    record.file_name_length = name.size();
    record.has_file_name = true;
    record.is_formatted = true;
    record.last_was_write = false;
    record.at_end = false;
    fd = open_in_first_possible_mode(record);
    if (fd < 0) run_fail(failure::system(errno, kOpenContext));
  }
  take_turn_with(fd, record.name());
  signal_block blocked;
  connect(record, fd, 0);
}

void unit_close(std::int32_t unit) {
  if (channels.busy()) run_fail(kAlreadyDoingIo, kRecursionContext);
  if (!valid_unit_number(unit)) return;
  if (const std::optional<failure> failed = close_unit(channels.unit(unit))) {
    // The report names the unit that failed, not the one of the last line.
    run_fail(failed->on_unit(unit));
  }
}

void unit_flush(std::int32_t unit) {
  if (!valid_unit_number(unit)) return;
  unit_record& record = channels.unit(unit);
  if (!record.connected() || !record.last_was_write) return;
  if (const int failed = record.output.flush(); failed != 0) {
    run_fail(failure::system(failed, kFlushContext).on_unit(unit));
  }
}

void unit_make_writable(std::int32_t unit, std::string_view context) {
  unit_record& record = channels.unit(unit);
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
  record.disconnect();
  const int fd = open_retrying(record.file_name, kUpdateFlags);
  if (fd < 0 || ::lseek(fd, static_cast<off_t>(position), SEEK_SET) < 0) {
    if (fd >= 0) ::close(fd);
    run_fail(kCantWriteFile, context);
  }
  connect(record, fd, position);
  record.can_write = true;
  record.last_was_write = true;
}

void unit_flush_all() {
  for (std::int32_t unit = 0; unit < kUnitCount; ++unit) unit_flush(unit);
}

}  // namespace textio
