#include "reports/round_table.h"

#include "reports/report_lines.h"
#include "solver/round_pairs.h"
#include "textio/textio.h"

namespace reports {

namespace {

constexpr std::string_view kPairText = " v";

void write_round_line(std::int32_t unit, std::int32_t round) {
  textio::free_line_begin(unit);
  textio::free_put_text("Round");
  textio::free_put_integer(round);
  textio::free_line_end();
}

// Every pair (i, j), j >= i, whose cell holds the round, by a full scan of
// the corner: right for any matrix, but O(n^2) per round. The program's own
// matrix is always the circle schedule; this plain reading stays for any
// other, and the tests hold the closed-form pairs to it.
template <typename Put>
void put_scanned_pairs(solver::schedule_view schedule, std::int32_t round, Put& put) {
  for (std::int32_t i = 1; i <= schedule.n; ++i) {
    for (std::int32_t j = i; j <= schedule.n; ++j) {
      if (schedule.cell(i, j) == round) put(i, j);
    }
  }
}

}  // namespace

void write_round_table(std::int32_t unit, solver::schedule_view schedule) {
  const std::int32_t n = schedule.n;
  write_report_heading(unit, "Displaying schedule table for", n,
                       "(Shows, for each round, who competes against who.)");

  // The circle schedule's pairs follow from its closed form in the order
  // listed: O(n) per round instead of a scan of the matrix.
  for (std::int32_t round = 1; round < n; ++round) {
    write_blank_line(unit);
    write_round_line(unit, round);
    textio::free_pair_lines(unit, kPairText, [&](auto& put) {
      if (schedule.is_circle) {
        solver::visit_circle_round_runs(
            n, round, [&put](std::int32_t first, std::int32_t last, std::int32_t sum) {
              put.run(first, last, sum);
            });
      } else {
        put_scanned_pairs(schedule, round, put);
      }
    });
  }

  write_blank_line(unit);
  textio::free_text_line(unit, "Note that rounds can be reordered (and competitors renumbered) at will.");
}

}  // namespace reports
