/*
 * Builds, without running the program, the exact text the program should write for one typed
 * count. An odd count is raised to the next even one and the dialogue gains a bye notice. solve
 * fills a round_matrix by the circle method, and matrix_report and round_table print that one
 * matrix as two reports. program_output joins the dialogue for the typed count with the reports
 * for the raised count.
 */
#include "e2e/reference_schedule.h"

namespace reference_schedule {

std::int64_t raised_count(std::int64_t typed) {
  // In two's complement `& 1` also spots odd negatives: -3 & 1 is 1, so -3 is raised to -2, and -1
  // is raised to 0.
  const bool odd = (typed & 1) != 0;
  return odd ? typed + 1 : typed;
}

bool gets_bye_notice(std::int64_t typed) { return raised_count(typed) != typed; }

std::string bye_notice(std::int64_t count) {
  const std::string number = std::to_string(count);
  std::string notice = " \n";
  notice += " You have entered an odd number of competitors, so I will create a schedule for\n";
  notice += " " + number + " competitors.\n";
  notice += " Any competitor scheduled to play competitor number " + number;
  // Nine characters, sign included, push the tail onto its own line: 100000000 and -10000000
  // split, 10000 does not.
  notice += number.size() >= kByeCountSplitLength ? "\n " : "";
  notice += " in fact has a bye.\n";
  return notice;
}

std::string dialogue(std::int64_t typed) {
  std::string text = test_support::banner_and_prompt();
  if (gets_bye_notice(typed)) text += bye_notice(raised_count(typed));
  return text;
}

round_matrix solve(std::int32_t n) {
  round_matrix matrix(n);
  // Slots 1 to n are used and slot 0 is not; a count of 0 or less still gets one slot, and the
  // round loop below does not run for it.
  std::vector<std::int32_t> lineup(n > 0 ? static_cast<std::size_t>(n) + 1 : 1, 0);
  std::int32_t offset = 0;
  // Rounds 1 to n - 1, written as `round < n` so that no count overflows.
  for (std::int32_t round = 1; round < n; ++round) {
    lineup[static_cast<std::size_t>(n)] = n;
    for (std::int32_t i = 1; i <= n - 1; ++i) {
      // Worked for n = 4: offset 0 gives places 1, 2, 0→3, so the lineup is 1 2 3 4 and round 1
      // pairs 1v4 and 2v3; offset 1 gives 2 3 1 4, so round 2 pairs 2v4 and 3v1. For n = 2 every
      // place is 0, which maps to 1.
      const std::int32_t place = (offset + i) % (n - 1);
      lineup[static_cast<std::size_t>(i)] = place == 0 ? n - 1 : place;
    }
    ++offset;
    // Pairs run from both ends of the lineup; each pair is written both ways so the matrix stays
    // symmetric, and the diagonal stays 0.
    for (std::int32_t i = 1; i <= n / 2; ++i) {
      const std::int32_t a = lineup[static_cast<std::size_t>(i)];
      const std::int32_t b = lineup[static_cast<std::size_t>(n + 1 - i)];
      matrix.set(a, b, round);
      matrix.set(b, a, round);
    }
  }
  return matrix;
}

std::string text_line(std::string_view text) { return test_support::free_line(text); }

std::string two_character_field(std::int32_t value) {
  if (value >= kFirstNumberTooWide) return "**";
  // Values below 10 get a leading blank: 7 becomes " 7" and 42 stays "42".
  return value < 10 ? " " + std::to_string(value) : std::to_string(value);
}

std::string matrix_report(const round_matrix& matrix) {
  const std::int32_t n = matrix.count();
  std::string report = kBlankLine + kBlankLine;
  report += " Displaying schedule matrix for " + std::to_string(n) + " competitors.\n";
  report += text_line("(Shows the round in which any two competitors will compete.)");
  report += kBlankLine;
  report += formatted_row(" v |", n, [](std::int32_t j) { return " " + two_character_field(j); });
  report += formatted_row("---+", n, [](std::int32_t) { return std::string("---"); });
  for (std::int32_t i = 1; i <= n; ++i) {
    report += formatted_row(two_character_field(i) + " |", n, [&](std::int32_t j) {
      return " " + two_character_field(matrix.at(i, j));
    });
  }
  return report;
}

std::string round_table(const round_matrix& matrix) {
  const std::int32_t n = matrix.count();
  std::string report = kBlankLine + kBlankLine;
  report += " Displaying schedule table for " + std::to_string(n) + " competitors.\n";
  report += text_line("(Shows, for each round, who competes against who.)");
  // Each round scans the whole upper triangle (j starts at i), so each pair is listed once in
  // ascending order. The diagonal holds 0 and never matches a round, since rounds start at 1.
  for (std::int32_t round = 1; round < n; ++round) {
    report += kBlankLine;
    report += " Round " + std::to_string(round) + "\n";
    for (std::int32_t i = 1; i <= n; ++i) {
      for (std::int32_t j = i; j <= n; ++j) {
        if (matrix.at(i, j) == round) {
          report += " " + std::to_string(i) + " v " + std::to_string(j) + "\n";
        }
      }
    }
  }
  report += kBlankLine;
  report += text_line("Note that rounds can be reordered (and competitors renumbered) at will.");
  return report;
}

std::string schedule_reports(std::int32_t count) {
  const round_matrix matrix = solve(count);
  return matrix_report(matrix) + round_table(matrix);
}

std::string program_output(std::int32_t typed) {
  // The dialogue uses the typed count, while the reports use the raised count narrowed to 32 bits;
  // the narrowing holds only within capacity.
  return dialogue(typed) + schedule_reports(static_cast<std::int32_t>(raised_count(typed)));
}

}  // namespace reference_schedule
