// The two reports of a schedule, written to one unit: the matrix of rounds
// and the round-by-round list of pairings.
#pragma once

#include <cstdint>

namespace reports {

// Writes the schedule matrix report and then the round table report for
// the first n competitors (n at most the matrix capacity).
void display_schedule(std::int32_t unit, std::int32_t n);

// The bytes display_schedule writes for an even count n (0 and negative
// counts included), worked out from the reports' layouts without writing
// them: the memory a copy of them takes on memory-backed storage.
std::uint64_t report_bytes(std::int32_t n);

}  // namespace reports
