#include "textio/free_form.h"

#include "textio/failure.h"

namespace textio::detail {

void free_line_begin_slow(std::int32_t unit) {
  statement_start();
  if (!valid_unit_number(unit)) run_fail(kIllegalUnitNumber, "startio");
  channels.begin_statement(unit, statement_kind::list_output);
  unit_make_writable(unit, "list output start");
  channels.line().begin(channels.unit(unit).output);
}

}  // namespace textio::detail
