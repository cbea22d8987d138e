#include "reports/report_lines.h"

#include "textio/textio.h"

namespace reports {

void write_blank_line(std::int32_t unit) { textio::free_text_line(unit, ""); }

void write_report_heading(std::int32_t unit, std::string_view title_before_count,
                          std::int32_t n, std::string_view explanation) {
  write_blank_line(unit);
  write_blank_line(unit);
  textio::free_line_begin(unit);
  textio::free_put_text(title_before_count);
  textio::free_put_integer(n);
  textio::free_put_text(kCompetitorsText);
  textio::free_line_end();
  textio::free_text_line(unit, explanation);
}

}  // namespace reports
