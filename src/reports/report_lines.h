// Free-form lines shared by both reports.
#pragma once

#include <cstdint>
#include <string_view>

namespace reports {

inline constexpr std::string_view kCompetitorsText = " competitors.";

void write_blank_line(std::int32_t unit);
// How both reports begin: two blank lines, a title such as "Displaying
// schedule table for 4 competitors." and a line explaining the report.
void write_report_heading(std::int32_t unit, std::string_view title_before_count,
                          std::int32_t n, std::string_view explanation);

}  // namespace reports
