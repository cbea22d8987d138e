#include "driver/dialogue.h"

#include "textio/textio.h"

namespace driver {

namespace {

constexpr std::string_view kHeaderLines[] = {
    "",
    "Tallyweave",
    "--------------------------------",
    "",
    kCreditLine,
    "Use and distribute freely!",
    "",
    "Output will also be saved to file kofa.txt.",
    "",
    "Please enter the number of competitors/teams:",
};
static_assert(kCreditLine.size() == 62);

}  // namespace

void print_header(std::int32_t unit) {
  for (std::string_view line : kHeaderLines) textio::free_text_line(unit, line);
  // Makes the prompt visible before the count is read and puts the banner
  // into the report file even if the run ends at the count.
  textio::unit_flush(unit);
}

void print_bye_explanation(std::int32_t unit, std::int64_t count) {
  textio::free_text_line(unit, "");

  textio::free_line_begin(unit);
  textio::free_put_text("You have entered an odd number of competitors, so ");
  textio::free_put_text("I will create a schedule for");
  textio::free_put_integer(count);
  textio::free_put_text(" competitors.");
  textio::free_line_end();

  textio::free_line_begin(unit);
  textio::free_put_text("Any competitor scheduled to play competitor number");
  textio::free_put_integer(count);
  textio::free_put_text(" in fact has a bye.");
  textio::free_line_end();
}

}  // namespace driver
