#include "reports/round_table.h"

#include <span>

#include "reports/report_lines.h"
#include "solver/round_pairs.h"
#include "textio/textio.h"

namespace reports {

namespace {

constexpr std::string_view kPairText = " v";

// The pair lines of one round gathered and handed over together: a round
// has at most kCapacity / 2 pairs.
class pair_lines {
 public:
  explicit pair_lines(std::int32_t unit) : unit_(unit) {}
  void add(std::int32_t first, std::int32_t second) {
    if (count_ == kMaxPairs) write();
    pairs_[count_++] = {first, second};
  }
  void write() {
    textio::free_pair_lines(unit_, std::span(pairs_, count_), kPairText);
    count_ = 0;
  }

 private:
  static constexpr std::size_t kMaxPairs = solver::kCapacity / 2;
  static textio::integer_pair pairs_[kMaxPairs];
  std::int32_t unit_;
  std::size_t count_ = 0;
};

textio::integer_pair pair_lines::pairs_[kMaxPairs];

void write_round_line(std::int32_t unit, std::int32_t round) {
  textio::free_line_begin(unit);
  textio::free_put_text("Round");
  textio::free_put_integer(round);
  textio::free_line_end();
}

// Every pair (i, j), j >= i, whose cell holds the round, by a full scan of
// the corner: right for any matrix, but O(n^2) per round.
void add_scanned_pairs(pair_lines& lines, solver::schedule_view schedule, std::int32_t round) {
  for (std::int32_t i = 1; i <= schedule.n; ++i) {
    for (std::int32_t j = i; j <= schedule.n; ++j) {
      if (schedule.cell(i, j) == round) lines.add(i, j);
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
  pair_lines lines(unit);
  for (std::int32_t round = 1; round < n; ++round) {
    write_blank_line(unit);
    write_round_line(unit, round);
    if (schedule.is_circle) {
      solver::visit_circle_round_pairs(
          n, round, [&lines](std::int32_t i, std::int32_t j) { lines.add(i, j); });
    } else {
      add_scanned_pairs(lines, schedule, round);
    }
    lines.write();
  }

  write_blank_line(unit);
  write_text_line(unit, "Note that rounds can be reordered (and competitors renumbered) at will.");
}

}  // namespace reports
