#include "reports/matrix_report.h"

#include "reports/report_lines.h"
#include "textio/textio.h"

namespace reports {

namespace {

constexpr std::string_view kHeaderLayout = "(A4,24(1X,I2))";
constexpr std::string_view kRuleLayout = "(A4,24(A3))";
constexpr std::string_view kRowLayout = "((I2,1X),A1,24(1X,I2))";

void write_header_row(std::int32_t unit, std::int32_t n) {
  textio::formatted_line_begin(unit, kHeaderLayout);
  textio::formatted_put_text(" v |");
  for (std::int32_t column = 1; column <= n; ++column) textio::formatted_put_integer(column);
  textio::formatted_line_end();
}

void write_rule_row(std::int32_t unit, std::int32_t n) {
  textio::formatted_line_begin(unit, kRuleLayout);
  textio::formatted_put_text("---+");
  for (std::int32_t column = 1; column <= n; ++column) textio::formatted_put_text("---");
  textio::formatted_line_end();
}

// Row i, cells (i, 1) to (i, n), as one contiguous run: the column itself
// when the schedule is the (symmetric) circle schedule, else gathered cell
// by cell.
const std::int32_t* row_cells(solver::schedule_view schedule, std::int32_t i) {
  if (schedule.is_circle) return schedule.column(i);
  static std::int32_t gathered[solver::kCapacity];
  for (std::int32_t j = 1; j <= schedule.n; ++j) gathered[j - 1] = schedule.cell(i, j);
  return gathered;
}

void write_competitor_row(std::int32_t unit, std::int32_t i, const std::int32_t* cells,
                          std::int32_t n) {
  textio::formatted_line_begin(unit, kRowLayout);
  textio::formatted_put_integer(i);
  textio::formatted_put_text("|");
  textio::formatted_put_integers(cells, static_cast<std::size_t>(n));
  textio::formatted_line_end();
}

}  // namespace

void write_schedule_matrix(std::int32_t unit, solver::schedule_view schedule) {
  const std::int32_t n = schedule.n;
  write_report_heading(unit, "Displaying schedule matrix for", n,
                       "(Shows the round in which any two competitors will compete.)");
  write_blank_line(unit);
  write_header_row(unit, n);
  write_rule_row(unit, n);
  for (std::int32_t i = 1; i <= n; ++i) {
    write_competitor_row(unit, i, row_cells(schedule, i), n);
  }
}

}  // namespace reports
