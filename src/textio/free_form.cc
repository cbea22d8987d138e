#include "textio/free_form.h"

namespace textio::detail {

void free_line_begin_slow(std::int32_t unit) {
  statement_start();
  if (!valid_unit_number(unit)) run_fail(kIllegalUnitNumber, "startio");
  start_free_line_on(unit);
  unit_make_writable(unit, "list output start");
  line_attach(unit);
}

}  // namespace textio::detail
