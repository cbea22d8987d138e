#include "reports/report_lines.h"

#include "textio/textio.h"

namespace reports {

void write_blank_line(std::int32_t unit) { textio::free_text_line(unit, ""); }

void write_report_heading(std::int32_t unit, std::string_view title_before_count, std::int32_t n,
                          std::string_view explanation) {
  write_blank_line(unit);
  write_blank_line(unit);
  textio::free_line_begin(unit);
  textio::free_put_text(title_before_count);
  textio::free_put_integer(n);
  textio::free_put_text(kCompetitorsText);
  textio::free_line_end();
  textio::free_text_line(unit, explanation);
}

namespace {

constexpr std::uint64_t kItemBlankBytes = 1;
constexpr std::uint64_t kLineEndBytes = 1;
constexpr std::uint64_t kDecimalBase = 10;

std::uint64_t decimal_digits(std::uint64_t magnitude) {
  std::uint64_t digits = 1;
  for (; magnitude >= kDecimalBase; magnitude /= kDecimalBase) ++digits;
  return digits;
}

}  // namespace

std::uint64_t text_line_bytes(std::string_view text) {
  return kItemBlankBytes + text.size() + kLineEndBytes;
}

std::uint64_t integer_item_bytes(std::int64_t value) {
  // The magnitude of the most negative value does not fit its own type.
  const std::uint64_t magnitude = value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                                            : static_cast<std::uint64_t>(value);
  const std::uint64_t sign = value < 0 ? 1 : 0;
  return kItemBlankBytes + sign + decimal_digits(magnitude);
}

std::uint64_t blank_line_bytes() { return text_line_bytes(""); }

std::uint64_t report_heading_bytes(std::string_view title_before_count, std::int32_t n,
                                   std::string_view explanation) {
  // The title line: its text, the count and kCompetitorsText joined on.
  const std::uint64_t title =
      text_line_bytes(title_before_count) + integer_item_bytes(n) + kCompetitorsText.size();
  return 2 * blank_line_bytes() + title + text_line_bytes(explanation);
}

// Every number from `first` (a power of ten) up to n has a digit in that
// place: n - first + 1 of them for each power of ten up to n.
std::uint64_t digits_of_numbers_up_to(std::int32_t n) {
  std::uint64_t digits = 0;
  const auto last = static_cast<std::uint64_t>(n < 0 ? 0 : n);
  for (std::uint64_t first = 1; first <= last; first *= kDecimalBase) digits += last - first + 1;
  return digits;
}

}  // namespace reports
