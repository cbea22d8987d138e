// free_read_integer: the count parser wrapped in a statement on a unit.
#include "textio/channels.h"
#include "textio/count_parse.h"
#include "textio/failure.h"
#include "textio/textio.h"

namespace textio {

namespace {

// A unit's input as the parser reads it.
class unit_input_source final : public char_source {
 public:
  // Holds a reference to the unit's input, so the source must not outlive the unit record; each
  // call forwards to it.
  explicit unit_input_source(fd_input& input) : input_(input) {}
  int get() override { return input_.get(); }
  void unget(int c) override { input_.unget(c); }
  int read_error() const override { return input_.read_error(); }
  bool met_end() const override { return input_.met_end(); }

 private:
  fd_input& input_;
};

}  // namespace

// A null value leaves `variable` unchanged; any failure ends the run through run_fail, which does
// not return.
void free_read_integer(std::int32_t unit, std::int32_t& variable) {
  statement_start();
  if (!valid_unit_number(unit)) run_fail(kIllegalUnitNumber, "startio");
  channels.begin_statement(unit, statement_kind::list_input);

  unit_record& record = channels.unit(unit);
  if (!record.connected()) run_fail(kUnitNotConnected, kListInContext);
  if (record.at_end) run_fail(kEndOfInput, "read start");

  unit_input_source source(record.input);
  const count_entry_result result = parse_count(source);
  // The flag takes the source's sticky end right after parsing, before a failure or value is acted
  // on.
  record.at_end = record.input.met_end();
  if (result.kind == count_entry_kind::failure) run_fail(result.what);
  if (result.kind == count_entry_kind::value) variable = result.value;

  channels.set_busy(false);
  // Reached only on a value or null value, which leave the rest of the line unread.
  discard_rest_of_line(source);
  // Discarding may meet the end of input, so the flag is taken again.
  record.at_end = record.input.met_end();
}

}  // namespace textio
