// The free-form line rules: the blanks the channel adds and where it breaks.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "support/temp_dir.h"
#include "textio/textio.h"

namespace {

using item = std::variant<std::string, std::int64_t>;
// Every case writes through this one unit, opening it on a new file and closing it again before
// the next case.
constexpr std::int32_t kFileUnit = 7;

// Writes one free-form line of `items` to a fresh file and returns the file.
std::string write_free_line(const std::vector<item>& items) {
  // Each call gets its own temporary directory, so no case reads a line left by another.
  test_support::temp_dir dir;
  const std::string path = (dir / "out.txt").string();
  textio::unit_open(kFileUnit, path);
  textio::free_line_begin(kFileUnit);
  for (const item& each : items) {
    // Text and integers take different calls: the cases below show an integer getting a blank
    // before it, while texts are joined as given.
    if (const auto* text = std::get_if<std::string>(&each)) {
      textio::free_put_text(*text);
    } else {
      textio::free_put_integer(std::get<std::int64_t>(each));
    }
  }
  // The line is ended and the unit closed before the file is read back whole, line ends included.
  textio::free_line_end();
  textio::unit_close(kFileUnit);
  return test_support::read_file(dir / "out.txt");
}

std::string text_of(std::size_t length, char fill = 'a') { return std::string(length, fill); }

struct free_line_case {
  const char* name;
  std::vector<item> items;
  std::string expected;
};

// Every line, and every line a break starts, begins with one blank. Text breaks once the length
// already written plus its own length reaches 80 (78 plus 1 stays; 79 plus 1 and 80 plus 0 break).
// An integer breaks once the length written, plus its blank, plus its digits without the sign,
// passes 80 (70 plus 1 plus 9 stays; 76 plus 1 plus 4 for -1234 breaks). Text at the start of a
// line stays however long it is.
TEST(FreeFormLine, BreakRulesAndBlanks) {
  const std::vector<free_line_case> cases = {
      {"empty text", {std::string()}, " \n"},
      {"texts join", {std::string("so "), std::string("I will")}, " so I will\n"},
      {"integer after text", {std::string("Round"), std::int64_t{1}}, " Round 1\n"},
      {"integer starts line", {std::int64_t{7}}, " 7\n"},
      {"zero", {std::int64_t{0}}, " 0\n"},
      {"most negative", {std::int64_t{-2147483648}}, " -2147483648\n"},
      {"text at 78 stays", {text_of(77), std::string("x")}, " " + text_of(77) + "x\n"},
      {"text at 79 breaks", {text_of(78), std::string("x")}, " " + text_of(78) + "\n x\n"},
      {"digit at 78 stays: 80 characters",
       {text_of(77), std::int64_t{5}},
       " " + text_of(77) + " 5\n"},
      {"digit at 79 breaks", {text_of(78), std::int64_t{5}}, " " + text_of(78) + "\n 5\n"},
      {"negative nine digits at 70: 81 characters",
       {text_of(69), std::int64_t{-123456789}},
       " " + text_of(69) + " -123456789\n"},
      {"ten digits at 70 break",
       {text_of(69), std::int64_t{1234567890}},
       " " + text_of(69) + "\n 1234567890\n"},
      {"long text at 0 stays", {text_of(80)}, " " + text_of(80) + "\n"},
      {"long text after text breaks",
       {std::string("a"), text_of(85, 'b')},
       " a\n " + text_of(85, 'b') + "\n"},
      {"empty text at 79 joins", {text_of(78), std::string()}, " " + text_of(78) + "\n"},
      {"empty text at 80 breaks",
       {text_of(77), std::int64_t{5}, std::string()},
       " " + text_of(77) + " 5\n \n"},
      {"sign not counted in break test",
       {text_of(75), std::int64_t{-1234}},
       " " + text_of(75) + "\n -1234\n"},
  };
  // The trace adds the case's name to any failure, since all cases share one test.
  for (const free_line_case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    EXPECT_EQ(write_free_line(test_case.items), test_case.expected);
  }
}

// 5000 characters, far past the 80 used by the break rules, must come back on one line after the
// single leading blank.
TEST(FreeFormLine, LineLongerThanTheInitialStoreIsKeptWhole) {
  const std::string long_text = text_of(5000, 'z');
  EXPECT_EQ(write_free_line({long_text}), " " + long_text + "\n");
}

}  // namespace
