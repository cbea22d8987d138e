// An independent model of everything the program writes for one typed count:
// the banner and prompt, the bye notice, and both reports of the schedule.
// It is written as plainly as possible (the literal rotation into a local
// matrix, a full scan per round) so that it is obviously right; the
// end-to-end tests compare the program's output with it byte for byte.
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
std::int64_t raised_count(std::int64_t typed);

bool gets_bye_notice(std::int64_t typed);

// The three-line notice shown when an odd count was raised to `count`.
std::string bye_notice(std::int64_t count);

// Banner, prompt and (for an odd count) the bye notice: all the program
// writes before the schedule.
std::string dialogue(std::int64_t typed);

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
round_matrix solve(std::int32_t n);

// A free-form line holding one text: a blank, the text, the line end.
std::string text_line(std::string_view text);

inline const std::string kBlankLine = text_line("");

// A number right-aligned in two characters, or two asterisks when it is too
// wide (only numbers from 0 up occur in the reports).
std::string two_character_field(std::int32_t value);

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

std::string matrix_report(const round_matrix& matrix);

std::string round_table(const round_matrix& matrix);

// Both reports for an even count of at most kCapacity (0 and negative
// counts included), as one call writes them to one output.
std::string schedule_reports(std::int32_t count);

// Everything a run writes to standard output (and to the report file) when
// `typed` is read as the count; its raised count must be within capacity.
std::string program_output(std::int32_t typed);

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
