// Time per item of formatted output, shaped like the competitor rows of the
// matrix report for the largest count: each row is one output of the row
// layout with a number, the bar and 10000 integers. The lines go to
// /dev/null, so the time is that of the layout walk and the line building.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "textio/textio.h"

namespace {

constexpr std::int32_t kUnit = 7;
constexpr std::string_view kSink = "/dev/null";
constexpr std::string_view kRowLayout = "((I2,1X),A1,24(1X,I2))";
constexpr std::int32_t kColumns = 10000;
constexpr std::int32_t kRows = 1000;  // 10^7 integers in the matrix cells
constexpr std::int32_t kRounds = 3;

// Writes the rows with cells counting from 0 up to `cell_limit` and over
// again (no division, so that the time is the output's own); returns
// nanoseconds per integer item.
double time_rows(std::int32_t cell_limit) {
  const auto start = std::chrono::steady_clock::now();
  std::int32_t cell = 0;
  for (std::int32_t row = 1; row <= kRows; ++row) {
    textio::formatted_line_begin(kUnit, kRowLayout);
    textio::formatted_put_integer(row);
    textio::formatted_put_text("|");
    for (std::int32_t column = 1; column <= kColumns; ++column) {
      textio::formatted_put_integer(cell);
      cell = cell + 1 == cell_limit ? 0 : cell + 1;
    }
    textio::formatted_line_end();
  }
  const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count() / (static_cast<double>(kRows) * (kColumns + 1));
}

void report_best(const char* name, std::int32_t cell_limit) {
  double best = 0;
  for (std::int32_t round = 0; round < kRounds; ++round) {
    const double per_item = time_rows(cell_limit);
    if (round == 0 || per_item < best) best = per_item;
  }
  std::printf("%s: best of %d, %.2f ns per integer item\n", name, static_cast<int>(kRounds), best);
}

}  // namespace

int main() {
  // The unit is left open at the end: nothing needs cutting on /dev/null.
  textio::unit_open(kUnit, kSink);
  // Rounds of a 10000-competitor schedule mostly need three or four digits
  // and show as asterisks; smaller schedules have two-digit cells.
  report_best("rows of 10000 cells, mostly asterisks", kColumns);
  report_best("rows of 10000 cells, two digits each", 100);
  return 0;
}
