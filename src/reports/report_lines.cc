#include "reports/report_lines.h"

#include "textio/textio.h"

namespace reports {

void write_text_line(std::int32_t unit, std::string_view text) {
  textio::free_line_begin(unit);
  textio::free_put_text(text);
  textio::free_line_end();
}

void write_blank_line(std::int32_t unit) { write_text_line(unit, ""); }

void write_title_line(std::int32_t unit, std::string_view before_count, std::int32_t n) {
  textio::free_line_begin(unit);
  textio::free_put_text(before_count);
  textio::free_put_integer(n);
  textio::free_put_text(kCompetitorsText);
  textio::free_line_end();
}

}  // namespace reports
