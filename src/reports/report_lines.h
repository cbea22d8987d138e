// Free-form lines shared by both reports.
#pragma once

#include <cstdint>
#include <string_view>

namespace reports {

inline constexpr std::string_view kCompetitorsText = " competitors.";

void write_blank_line(std::int32_t unit);
void write_text_line(std::int32_t unit, std::string_view text);
// A title such as "Displaying schedule table for 4 competitors.".
void write_title_line(std::int32_t unit, std::string_view before_count, std::int32_t n);

}  // namespace reports
