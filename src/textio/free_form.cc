#include "textio/free_form.h"

#include "textio/run.h"
#include "textio/units.h"

namespace textio {

void free_line_begin(std::int32_t unit) {
  statement_start();
  if (!valid_unit_number(unit)) run_fail(kIllegalUnitNumber, "startio");
  current_unit = unit;
  recent_layout = kListIoLayout;
  recent_reading = false;
  recent_formatted = true;
  recent_external = true;
  line_position = 0;
  unit_make_writable(unit, "list output start");
}

void free_line_end() {
  run_busy.store(false);
  line_emit();
}

}  // namespace textio
