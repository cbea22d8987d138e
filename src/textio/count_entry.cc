// free_read_integer: the count parser wrapped in a statement on a unit.
#include "textio/count_parse.h"
#include "textio/line.h"
#include "textio/run.h"
#include "textio/textio.h"
#include "textio/units.h"

namespace textio {

void free_read_integer(std::int32_t unit, std::int32_t& variable) {
  statement_start();
  if (!valid_unit_number(unit)) run_fail(kIllegalUnitNumber, "startio");
  current_unit = unit;
  recent_layout = kListIoLayout;
  recent_reading = true;
  recent_formatted = true;
  recent_external = true;

  unit_record& record = unit_table[unit];
  if (!record.connected()) run_fail(kUnitNotConnected, kListInContext);
  if (record.at_end) run_fail(kEndOfInput, "read start");

  const count_entry_result result = parse_count(record.input);
  record.at_end = record.input.met_end();
  if (result.kind == count_entry_kind::failure) {
    // A read error carries the platform's number, which may be 100 or more.
    if (result.context == kListInContext && result.failure_number != kEndOfInput) {
      run_fail_system(result.failure_number, result.context);
    }
    run_fail(result.failure_number, result.context);
  }
  if (result.kind == count_entry_kind::value) variable = result.value;

  run_busy.store(false);
  discard_rest_of_line(record.input);
  record.at_end = record.input.met_end();
}

}  // namespace textio
