#include "driver/driver.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "driver/dialogue.h"
#include "reports/reports.h"
#include "solver/solver.h"
#include "textio/textio.h"

namespace driver {

namespace {

// The report file's unit: any number the standard units leave free.
constexpr std::int32_t kReportUnit = 7;
constexpr std::string_view kReportFileName = "kofa.txt";
constexpr std::int32_t kUnitsInOrder[] = {textio::kOutputUnit, kReportUnit};
constexpr std::string_view kNoMemoryReason = "not enough memory for its schedule";

// An odd count gets an imaginary extra competitor. The lowest bit of the
// two's complement value decides, so -3 becomes -2; the sum is taken wide
// because a typed 2147483647 becomes 2147483648.
std::int64_t even_count_for(std::int32_t typed) { return std::int64_t{typed} + (typed & 1); }

// Ends the run with the report file closed behind its lines and one line
// on standard error saying why `count` competitors cannot be scheduled.
[[noreturn]] void refuse_count(std::int64_t count, std::string_view reason) {
  textio::unit_close(kReportUnit);
  textio::run_refuse("Cannot schedule " + std::to_string(count) +
                     " competitors: " + std::string(reason) + ".");
}

[[noreturn]] void refuse_count_above_capacity(std::int64_t count) {
  refuse_count(count, "the most this program can schedule is " + std::to_string(solver::kCapacity));
}

// The memory the reports for n will hold besides the matrix: a copy of them
// for each unit whose file lies on memory-backed storage, where the kernel
// cannot write its pages back and reclaim them. Worked out only then: the
// usual run, to a console or to disk, pays for nothing but the look.
std::uint64_t bytes_held_by_reports(std::int32_t n) {
  std::uint64_t copies = 0;
  for (std::int32_t unit : kUnitsInOrder) {
    if (textio::unit_output_held_in_memory(unit)) ++copies;
  }
  return copies == 0 ? 0 : copies * reports::report_bytes(n);
}

}  // namespace

void driver_main() {
  textio::unit_open(kReportUnit, kReportFileName);
  for (std::int32_t unit : kUnitsInOrder) print_header(unit);

  // A null entry stores nothing; the count then stays 0.
  std::int32_t typed = 0;
  textio::free_read_integer(textio::kInputUnit, typed);

  const std::int64_t count = even_count_for(typed);
  if (count != typed) {
    for (std::int32_t unit : kUnitsInOrder) print_bye_explanation(unit, count);
  }
  if (count > solver::kCapacity) refuse_count_above_capacity(count);

  const auto n = static_cast<std::int32_t>(count);
  if (!solver::reserve_schedule(n, bytes_held_by_reports(n))) {
    refuse_count(count, kNoMemoryReason);
  }
  solver::solve_for(n);
  for (std::int32_t unit : kUnitsInOrder) reports::display_schedule(unit, n);

  textio::unit_close(kReportUnit);
  textio::run_stop("");
}

}  // namespace driver
