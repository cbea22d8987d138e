// Free-form lines shared by both reports.
#pragma once

#include <cstdint>
#include <string_view>

namespace reports {

inline constexpr std::string_view kCompetitorsText = " competitors.";

void write_blank_line(std::int32_t unit);
// How both reports begin: two blank lines, a title such as "Displaying
// schedule table for 4 competitors." and a line explaining the report.
void write_report_heading(std::int32_t unit, std::string_view title_before_count, std::int32_t n,
                          std::string_view explanation);

// The bytes of free-form output, worked out without writing it, for lines
// far shorter than the line width (no item is moved to a line of its own):
// the line of one text item (a blank, the text, the line end), and an
// integer item (a blank, a minus sign if negative, the digits).
std::uint64_t text_line_bytes(std::string_view text);
std::uint64_t integer_item_bytes(std::int64_t value);
std::uint64_t blank_line_bytes();
std::uint64_t report_heading_bytes(std::string_view title_before_count, std::int32_t n,
                                   std::string_view explanation);
// The decimal digits of every number from 1 to n together; 0 for n < 1.
std::uint64_t digits_of_numbers_up_to(std::int32_t n);

}  // namespace reports
