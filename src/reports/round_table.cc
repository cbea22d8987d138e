#include "reports/round_table.h"

#include "reports/report_lines.h"
#include "solver/round_pairs.h"
#include "textio/textio.h"

namespace reports {

namespace {

constexpr std::string_view kTitle = "Displaying schedule table for";
constexpr std::string_view kExplanation = "(Shows, for each round, who competes against who.)";
// An array rather than a view: each round's line then takes its address
// and length as constants, not loaded from a view's storage.
constexpr char kRoundText[] = "Round";
constexpr std::string_view kPairText = " v";
constexpr std::string_view kClosingNote =
    "Note that rounds can be reordered (and competitors renumbered) at will.";

void write_round_line(std::int32_t unit, std::int32_t round) {
  textio::free_line_begin(unit);
  textio::free_put_text(kRoundText);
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
  write_report_heading(unit, kTitle, n, kExplanation);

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
  textio::free_text_line(unit, kClosingNote);
}

std::uint64_t round_table_bytes(std::int32_t n) {
  const std::uint64_t ends = report_heading_bytes(kTitle, n, kExplanation) + blank_line_bytes() +
                             text_line_bytes(kClosingNote);
  if (n < 2) return ends;
  const auto count = static_cast<std::uint64_t>(n);
  const std::uint64_t rounds = count - 1;
  // Each round: a blank line, then its own line (the text, and the round
  // as an integer item, whose blanks add one byte per round to the digits).
  const std::uint64_t round_lines =
      rounds * (blank_line_bytes() + text_line_bytes(kRoundText) + 1) +
      digits_of_numbers_up_to(n - 1);
  // Every two competitors meet once: n(n - 1)/2 lines of two integer items
  // (a blank and the digits each) with the text between and a line end.
  // Each competitor is in n - 1 of them.
  const std::uint64_t pairs = count * rounds / 2;
  const std::uint64_t pair_lines =
      pairs * (kPairText.size() + 1) + rounds * (count + digits_of_numbers_up_to(n));
  return ends + round_lines + pair_lines;
}

}  // namespace reports
