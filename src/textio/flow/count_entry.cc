// free_read_integer: the count parser wrapped in a statement on a unit.
#include "textio/ending/ending_state.h"
#include "textio/flow/failure_report.h"
#include "textio/flow/units.h"
#include "textio/text/count_parse.h"
#include "textio/textio.h"

namespace textio {

namespace {

// Context named in the failure report when a read starts on a unit whose input has already ended.
constexpr std::string_view kReadStartContext = "read start";

// A unit's input as the parser reads it.
class unit_input_source final : public char_source {
 public:
  explicit unit_input_source(fd_input& input) : input_(input) {}
  int get() override { return input_.get(); }
  void unget(int c) override { input_.unget(c); }
  int read_error() const override { return input_.read_error(); }

 private:
  fd_input& input_;
};

}  // namespace

// Reads one count from the unit into variable, then drops the rest of that input line; every
// failure ends the run through run_fail, which never returns.
void free_read_integer(std::int32_t unit, std::int32_t& variable) {
  statement_start_on(unit);
  statement.begin(unit, statement_kind::list_input);

  unit_flow_record& record = unit_state(unit);
  if (!ending_state_of_run.unit(unit).connected()) run_fail(kUnitNotConnected, kListInContext);
  if (record.at_end) run_fail(kEndOfInput, kReadStartContext);

  unit_input_source source(record.input);
  const count_entry_result result = parse_count(source);
  record.at_end = record.input.met_end();
  if (result.kind == count_entry_kind::failure) run_fail(result.what);
  // Any other result that is not a failure leaves variable as it was.
  if (result.kind == count_entry_kind::value) variable = result.value;

  statement.set_busy(false);
  discard_rest_of_line(source);
  // Checked again because discarding the line may reach the end of input, which makes the next
  // read on this unit fail at its start.
  record.at_end = record.input.met_end();
}

}  // namespace textio
