#include "textio/flow/units.h"

#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

#include "textio/ending/ending.h"
#include "textio/ending/ending_state.h"
#include "textio/ending/standard_error.h"
#include "textio/ending/system_calls.h"
#include "textio/flow/failure_report.h"
#include "textio/flow/report_file.h"
#include "textio/flow/standard_units.h"
#include "textio/textio.h"

namespace textio {

namespace {

constinit unit_flow_record unit_flow_records[kUnitCount];

constexpr std::string_view kOpenContext = "open";
constexpr std::string_view kFlushContext = "flush";
constexpr std::string_view kNoSpaceContext = "no space";
// A name longer than a unit keeps is reported as the room to keep it
// running out: the one failure the channels have for a name they cannot
// hold.
constexpr std::int32_t kNoRoomForTheName = kOutOfFreeSpace;

std::string_view without_trailing_blanks(std::string_view name) {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return name;
}

std::int64_t current_offset(int fd) {
  const off_t offset = sys().lseek(fd, 0, SEEK_CUR);
  return offset < 0 ? 0 : static_cast<std::int64_t>(offset);
}

void connect(std::int32_t unit, int fd, std::int64_t position) {
  ending_state_of_run.connect(unit, fd, position);
  unit_flow_records[unit].input.attach(fd);
}

void channels_start_unless_idle() {
  if (!channels_idle()) channels_start();
}

void connect_standard(std::int32_t unit, int fd, bool writing) {
  connect(unit, fd, current_offset(fd));
  ending_state_of_run.forget_name(unit);
  ending_state_of_run.set_writing(unit, writing);
  unit_flow_records[unit].opened_for_writing = false;
  unit_flow_records[unit].at_end = false;
}

}  // namespace

unit_flow_record& unit_state(std::int32_t unit) { return unit_flow_records[unit]; }

bool channels_idle() { return ending_state_of_run.started() && !statement.busy(); }

void channels_start() {
  if (statement.busy()) run_fail(kAlreadyDoingIo, kRecursionContext);
  ending_state_of_run.mark_started();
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
  if (ending_state_of_run.unit(unit).connected()) unit_close(unit);

  const std::string_view name = without_trailing_blanks(file_name);
  if (name.size() > kMaxFileNameLength) run_fail(kNoRoomForTheName, kNoSpaceContext);
  ending_state_of_run.name(unit, name);
  unit_flow_records[unit].at_end = false;
  unit_flow_records[unit].opened_for_writing =
      claim_report_file(unit, name, connect).opened_for_writing;
}

void unit_close(std::int32_t unit) {
  if (statement.busy()) run_fail(kAlreadyDoingIo, kRecursionContext);
  if (!valid_unit_number(unit)) return;
  unit_flow_records[unit].at_end = false;
  // Only a close on the main flow tells the run's success, so only it asks
  // whether the file still holds what the run wrote: another process may
  // have emptied it meanwhile (a shell's `> kofa.txt` does so before its
  // program even starts).
  const std::optional<failure> failed = ending_state_of_run.close(unit, true);
  // A closed unit takes no line until it is connected again; one whose
  // cut failed stays connected for the report.
  if (!ending_state_of_run.unit(unit).connected())
    unit_flow_records[unit].opened_for_writing = false;
  // The report names the unit that failed, not the one of the last line.
  if (failed) run_fail(failed->on_unit(unit));
}

void unit_flush(std::int32_t unit) {
  if (!valid_unit_number(unit)) return;
  unit_link& link = ending_state_of_run.unit(unit);
  if (!link.connected() || !link.writing()) return;
  if (const int failed = link.output().flush(); failed != 0) {
    run_fail(failure::system(failed, kFlushContext).on_unit(unit));
  }
}

void unit_make_writable(std::int32_t unit, std::string_view context) {
  const unit_link& link = ending_state_of_run.unit(unit);
  if (link.writing()) return;
  if (unit_flow_records[unit].opened_for_writing && link.connected()) {
    ending_state_of_run.set_writing(unit, true);
    return;
  }
  if (!link.named()) run_fail(kCantWriteFile, context);
  // Reopen by name for update, in place of the read-only stream, at the
  // position the old one had reached.
  const bool was_connected = link.connected();
  const int old_fd = link.fd();
  const std::int64_t position = was_connected ? current_offset(old_fd) : 0;
  const int fd = open_for_update(link.path());
  if (fd < 0 || sys().lseek(fd, static_cast<off_t>(position), SEEK_SET) < 0) {
    if (fd >= 0) sys().close(fd);
    run_fail(kCantWriteFile, context);
  }
  connect(unit, fd, position);
  if (was_connected) sys().close(old_fd);
  unit_flow_records[unit].opened_for_writing = true;
  ending_state_of_run.set_writing(unit, true);
}

void unit_flush_all() {
  for (std::int32_t unit = 0; unit < kUnitCount; ++unit) unit_flush(unit);
}

}  // namespace textio
