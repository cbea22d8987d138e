// An independent model of everything the program writes for one typed count:
// the banner and prompt, the bye notice, and both reports of the schedule.
// It is written as plainly as possible (the literal rotation into a local
// matrix, a full scan per round) so that it is obviously right; the
// end-to-end tests compare the program's output with it byte for byte.
// Header only: the end-to-end targets are built one source file each.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/program_run.h"

namespace reference_schedule {

// The largest count the program schedules.
inline constexpr std::int32_t kCapacity = 10000;
// Columns of a formatted row that fit on one output line.
inline constexpr std::int32_t kColumnsPerLine = 24;
// Numbers from this one on do not fit a two-character field.
inline constexpr std::int32_t kFirstNumberTooWide = 100;
// A sign and digits of this many characters push "in fact has a bye." onto a
// line of its own.
inline constexpr std::size_t kByeCountSplitLength = 9;

// The count the schedule is made for: an odd typed count is raised by one.
// Kept in 64 bits so that a raised 2147483647 stays exact.
inline std::int64_t raised_count(std::int64_t typed) {
  const bool odd = (typed & 1) != 0;
  return odd ? typed + 1 : typed;
}

inline bool gets_bye_notice(std::int64_t typed) { return raised_count(typed) != typed; }

// The three-line notice shown when an odd count was raised to `count`.
inline std::string bye_notice(std::int64_t count) {
  const std::string number = std::to_string(count);
  std::string notice = " \n";
  notice += " You have entered an odd number of competitors, so I will create a schedule for\n";
  notice += " " + number + " competitors.\n";
  notice += " Any competitor scheduled to play competitor number " + number;
  notice += number.size() >= kByeCountSplitLength ? "\n " : "";
  notice += " in fact has a bye.\n";
  return notice;
}

// Banner, prompt and (for an odd count) the bye notice: all the program
// writes before the schedule.
inline std::string dialogue(std::int64_t typed) {
  std::string text = test_support::banner_and_prompt();
  if (gets_bye_notice(typed)) text += bye_notice(raised_count(typed));
  return text;
}

// The rounds in which any two competitors meet, competitors numbered from 1.
class round_matrix {
 public:
  explicit round_matrix(std::int32_t count)
      : count_(count),
        side_(count > 0 ? static_cast<std::size_t>(count) : 0),
        cells_(side_ * side_, 0) {}

  std::int32_t count() const { return count_; }
  std::int32_t at(std::int32_t a, std::int32_t b) const { return cells_[index(a, b)]; }
  void set(std::int32_t a, std::int32_t b, std::int32_t round) { cells_[index(a, b)] = round; }

 private:
  std::size_t index(std::int32_t a, std::int32_t b) const {
    return static_cast<std::size_t>(a - 1) * side_ + static_cast<std::size_t>(b - 1);
  }

  std::int32_t count_;
  std::size_t side_;
  std::vector<std::int32_t> cells_;
};

// The circle method, step by step: competitor n stays last while 1 to n - 1
// rotate one place per round; position i meets position n + 1 - i.
inline round_matrix solve(std::int32_t n) {
  round_matrix matrix(n);
  std::vector<std::int32_t> lineup(n > 0 ? static_cast<std::size_t>(n) + 1 : 1, 0);
  std::int32_t offset = 0;
  // Rounds 1 to n - 1, written as `round < n` so that no count overflows.
  for (std::int32_t round = 1; round < n; ++round) {
    lineup[static_cast<std::size_t>(n)] = n;
    for (std::int32_t i = 1; i <= n - 1; ++i) {
      const std::int32_t place = (offset + i) % (n - 1);
      lineup[static_cast<std::size_t>(i)] = place == 0 ? n - 1 : place;
    }
    ++offset;
    for (std::int32_t i = 1; i <= n / 2; ++i) {
      const std::int32_t a = lineup[static_cast<std::size_t>(i)];
      const std::int32_t b = lineup[static_cast<std::size_t>(n + 1 - i)];
      matrix.set(a, b, round);
      matrix.set(b, a, round);
    }
  }
  return matrix;
}

// A free-form line holding one text: a blank, the text, the line end.
inline std::string text_line(std::string_view text) { return test_support::free_line(text); }

inline const std::string kBlankLine = text_line("");

// A number right-aligned in two characters, or two asterisks when it is too
// wide (only numbers from 0 up occur in the reports).
inline std::string two_character_field(std::int32_t value) {
  if (value >= kFirstNumberTooWide) return "**";
  return value < 10 ? " " + std::to_string(value) : std::to_string(value);
}

// A formatted row: the prefix, then columns 1 to n as `column` spells them,
// 24 to an output line; continuation lines begin at the left margin.
template <class column_text>
std::string formatted_row(std::string_view prefix, std::int32_t n, column_text column) {
  std::string row(prefix);
  for (std::int32_t j = 1; j <= n; ++j) {
    if (j > 1 && (j - 1) % kColumnsPerLine == 0) row += '\n';
    row += column(j);
  }
  row += '\n';
  return row;
}

inline std::string matrix_report(const round_matrix& matrix) {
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

inline std::string round_table(const round_matrix& matrix) {
  const std::int32_t n = matrix.count();
  std::string report = kBlankLine + kBlankLine;
  report += " Displaying schedule table for " + std::to_string(n) + " competitors.\n";
  report += text_line("(Shows, for each round, who competes against who.)");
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

// Both reports for an even count of at most kCapacity (0 and negative
// counts included), as one call writes them to one output.
inline std::string schedule_reports(std::int32_t count) {
  const round_matrix matrix = solve(count);
  return matrix_report(matrix) + round_table(matrix);
}

// Everything a run writes to standard output (and to the report file) when
// `typed` is read as the count; its raised count must be within capacity.
inline std::string program_output(std::int32_t typed) {
  return dialogue(typed) + schedule_reports(static_cast<std::int32_t>(raised_count(typed)));
}

// The whole outputs at capacity, too long to build here: typed 10000, and
// 9999 raised to it with the bye notice. Their size and SHA-256 digest, the
// same for standard output and for the report file, are kept in
// tests/e2e/capacity_outputs.txt, which bench/capacity reads too; the build
// makes its rows into capacity_outputs.inc.
struct whole_output {
  std::string_view typed;
  std::uint64_t size;
  std::string_view digest;
};

inline constexpr whole_output kCapacityOutputs[] = {
#include "capacity_outputs.inc"
};

// Where two long texts first part (the support library's, for the tests
// that compare whole outputs).
using test_support::first_difference;

}  // namespace reference_schedule
