#include "reports/matrix_report.h"

#include "reports/report_lines.h"
#include "textio/textio.h"

#include <algorithm>

namespace reports {

namespace {

constexpr std::string_view kTitle = "Displaying schedule matrix for";
constexpr std::string_view kExplanation =
    "(Shows the round in which any two competitors will compete.)";

constexpr std::string_view kHeaderLayout = "(A4,24(1X,I2))";
constexpr std::string_view kRuleLayout = "(A4,24(A3))";
constexpr std::string_view kRowLayout = "((I2,1X),A1,24(1X,I2))";
constexpr std::string_view kHeaderLead = " v |";
constexpr std::string_view kRuleLead = "---+";
constexpr std::string_view kRuleCell = "---";

// The geometry the layouts give every line of the table: a lead of four
// characters (A4; I2,1X,A1), then cells of three (1X,I2; A3), 24 to a
// line; the cells beyond go on lines of their own, 24 to each, as the
// layouts start over at their last group.
constexpr std::uint64_t kLeadBytes = 4;
constexpr std::uint64_t kCellBytes = 3;
constexpr std::uint64_t kCellsPerLine = 24;
static_assert(kHeaderLead.size() == kLeadBytes && kRuleLead.size() == kLeadBytes &&
              kRuleCell.size() == kCellBytes);

// The bytes of one row of the table with `cells` cells: its lead, its
// cells, and a line end for each line it takes (one at least).
std::uint64_t table_row_bytes(std::uint64_t cells) {
  const std::uint64_t lines = cells == 0 ? 1 : (cells + kCellsPerLine - 1) / kCellsPerLine;
  return kLeadBytes + cells * kCellBytes + lines;
}

void write_header_row(std::int32_t unit, std::int32_t n) {
  textio::formatted_line_begin(unit, kHeaderLayout);
  textio::formatted_put_text(kHeaderLead);
  for (std::int32_t column = 1; column <= n; ++column) textio::formatted_put_integer(column);
  textio::formatted_line_end();
}

void write_rule_row(std::int32_t unit, std::int32_t n) {
  textio::formatted_line_begin(unit, kRuleLayout);
  textio::formatted_put_text(kRuleLead);
  for (std::int32_t column = 1; column <= n; ++column) textio::formatted_put_text(kRuleCell);
  textio::formatted_line_end();
}

// The first round a two-character cell cannot show: it and every later
// round show as asterisks alike.
constexpr std::int32_t kFirstHiddenRound = 100;

void begin_competitor_row(std::int32_t unit, std::int32_t i) {
  textio::formatted_line_begin(unit, kRowLayout);
  textio::formatted_put_integer(i);
  textio::formatted_put_text("|");
}

// Hidden runs this long or longer go in as runs of one hidden round.
constexpr std::int32_t kLongHiddenRun = 16;
constexpr std::size_t kMostShownCells = kFirstHiddenRound + 1;
constexpr std::size_t kMostBatchedCells = kMostShownCells * kLongHiddenRun;

void put_hidden_run(std::int32_t columns) {
  textio::formatted_put_repeated_integer(kFirstHiddenRound, static_cast<std::size_t>(columns));
}

// The cells from shown[0] to shown[count - 1], all of whose gaps are
// shorter than kLongHiddenRun: every cell hidden at first (one fill of a
// few hundred bytes), then the shown ones in their places.
void put_shown_stretch(const solver::row_cell* shown, std::size_t count) {
  std::int32_t batch[kMostBatchedCells];
  const std::int32_t first_column = shown[0].column;
  const auto cells = static_cast<std::size_t>(shown[count - 1].column - first_column + 1);
  std::fill_n(batch, cells, kFirstHiddenRound);
  for (std::size_t k = 0; k < count; ++k) batch[shown[k].column - first_column] = shown[k].value;
  textio::formatted_put_integers(batch, cells);
}

// Row i of the circle schedule from its closed form, without reading the
// matrix (which the solver vouches holds it): of a large schedule's cells
// only about a hundred per row show a number, about every other cell in
// one stretch of the row. Those cells and the few hidden ones between them
// go in as one batch; the long runs of hidden rounds around them go in as
// runs of one hidden round, whose cells are all alike, so that whole
// lines are copied at once.
void write_circle_row(std::int32_t unit, std::int32_t i, std::int32_t n) {
  solver::row_cell shown[kMostShownCells];
  const std::size_t count = solver::circle_row_cells_below(n, i, kFirstHiddenRound, shown);
  begin_competitor_row(unit, i);
  std::int32_t next_column = 1;
  std::size_t stretch_start = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const bool stretch_ends =
        k + 1 == count || shown[k + 1].column - shown[k].column > kLongHiddenRun;
    if (!stretch_ends) continue;
    put_hidden_run(shown[stretch_start].column - next_column);
    put_shown_stretch(shown + stretch_start, k + 1 - stretch_start);
    next_column = shown[k].column + 1;
    stretch_start = k + 1;
  }
  put_hidden_run(n + 1 - next_column);
  textio::formatted_line_end();
}

// Any other matrix, row i gathered cell by cell. The program's own matrix is
// always the circle schedule; the reports still take any schedule matrix,
// and the tests hold the closed-form rows to this plain reading of it.
void write_gathered_row(std::int32_t unit, std::int32_t i, solver::schedule_view schedule) {
  static std::int32_t gathered[solver::kCapacity];
  for (std::int32_t j = 1; j <= schedule.n; ++j) gathered[j - 1] = schedule.cell(i, j);
  begin_competitor_row(unit, i);
  textio::formatted_put_integers(gathered, static_cast<std::size_t>(schedule.n));
  textio::formatted_line_end();
}

}  // namespace

void write_schedule_matrix(std::int32_t unit, solver::schedule_view schedule) {
  const std::int32_t n = schedule.n;
  write_report_heading(unit, kTitle, n, kExplanation);
  write_blank_line(unit);
  write_header_row(unit, n);
  write_rule_row(unit, n);
  for (std::int32_t i = 1; i <= n; ++i) {
    if (schedule.is_circle) {
      write_circle_row(unit, i, n);
    } else {
      write_gathered_row(unit, i, schedule);
    }
  }
}

std::uint64_t schedule_matrix_bytes(std::int32_t n) {
  // The header row, the rule row and a row per competitor, each as wide.
  const auto cells = static_cast<std::uint64_t>(n < 0 ? 0 : n);
  return report_heading_bytes(kTitle, n, kExplanation) + blank_line_bytes() +
         (cells + 2) * table_row_bytes(cells);
}

}  // namespace reports
