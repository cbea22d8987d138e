/*
 * Checks parse_count, which reads one count entry from a char_source and returns a
 * count_entry_result: a value, a null value, or a failure with number and context. It also checks
 * discard_rest_of_line, which skips what is left of the current line. Input comes from
 * string_source, which can stop with a read error at a chosen offset, or from repeated_source,
 * which produces millions of bytes without storing them. The cases fix the rules for signs, repeat
 * counts such as 3*5, exponent forms such as 5+2, range limits, rounding of long digit strings,
 * bytes above 127, and which read errors get reported.
 */
#include "textio/text/count_parse.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/string_source.h"
#include "textio/text/failure.h"

namespace textio {

// Lets the test messages show results readably.
void PrintTo(const count_entry_result& result, std::ostream* out) {
  // gtest finds this PrintTo in namespace textio through argument lookup. Mismatches are then
  // shown as a kind with its value, or a failure number with its context.
  switch (result.kind) {
    case count_entry_kind::value:
      *out << "value " << result.value;
      return;
    case count_entry_kind::null_value:
      *out << "null value";
      return;
    case count_entry_kind::failure:
      *out << "failure " << result.what.number << " \"" << result.what.context << '"';
      return;
  }
}

namespace {

using test_support::string_source;

// Each failure pairs a failure number with the context that names the rule broken, so the same
// number can come with different contexts.
const count_entry_result kNull = count_null();
// End of input before any value gives the end-of-input number in the list input context.
const count_entry_result kEndOfInputFailure = count_failure(kEndOfInput, kListInContext);
const count_entry_result kBadRepetition =
    count_failure(kIncomprehensibleInput, kBadRepetitionContext);
const count_entry_result kInvalidInteger =
    count_failure(kUnexpectedCharacter, kInvalidIntegerContext);
const count_entry_result kExponentField =
    count_failure(kIncomprehensibleInput, kExponentFieldContext);
const count_entry_result kInvalidNumber =
    count_failure(kIncomprehensibleInput, kInvalidNumberContext);
// An out-of-range count is a value result, not a failure: it comes back as kOutOfRangeCount.
const count_entry_result kOutOfRange = count_value(kOutOfRangeCount);

// EIO is the error string_source reports at its chosen offset; count_read_error gives the failure
// expected for it.
constexpr int kSimulatedError = EIO;
const count_entry_result kReadErrorFailure = count_read_error(kSimulatedError);

struct entry_case {
  std::string input;
  count_entry_result expected;
};

// The input with its control characters and bytes above 127 spelled out.
std::string escaped(std::string_view input) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (const char c : input) {
    const auto byte = static_cast<unsigned char>(c);
    // Line ends are written as \n so each trace stays on one line.
    if (c == '\n') {
      text += "\\n";
    } else if (byte >= 32 && byte < 127) {
      text += c;
    } else {
      // Any other byte is written as \x and two lowercase hex digits, so a form feed shows as
      // "\x0c".
      text += "\\x";
      text += kHex[byte / 16];
      text += kHex[byte % 16];
    }
  }
  return text;
}

// A fresh string_source per call keeps each case independent of the position left by the last.
count_entry_result parse(std::string_view input) {
  string_source source(input);
  return parse_count(source);
}

void expect_cases(const std::vector<entry_case>& cases) {
  for (const entry_case& c : cases) {
    // The trace shows the escaped input, so a failing case among many can be found.
    SCOPED_TRACE("input \"" + escaped(c.input) + "\"");
    EXPECT_EQ(parse(c.input), c.expected);
  }
}

std::string repeated(char c, std::size_t count) { return std::string(count, c); }

// A long input made of a prefix, one character repeated many times and a
// suffix, produced on the fly rather than held in memory.
class repeated_source final : public char_source {
 public:
  // The length is prefix plus count plus suffix; only the read position changes, so 5 000 000
  // bytes cost no memory.
  repeated_source(std::string_view prefix, char middle, std::uint64_t count,
                  std::string_view suffix)
      : prefix_(prefix), middle_(middle), count_(count), suffix_(suffix) {}

  // Bytes are widened through unsigned char, so a byte above 127 stays positive and never equals
  // kEndOfFile.
  int get() override {
    if (position_ >= length()) return kEndOfFile;
    return static_cast<unsigned char>(at(position_++));
  }
  // unget only steps back one place and does not compare the byte.
  void unget(int) override { --position_; }
  // This source never reports a read error, so any failure comes from the parse alone.
  int read_error() const override { return 0; }
  bool met_end() const { return position_ >= length(); }

 private:
  std::uint64_t length() const { return prefix_.size() + count_ + suffix_.size(); }
  // The index is mapped into the three parts in turn. With prefix "1" and count 5, index 3 becomes
  // 2 after the prefix, which is below 5, so it is the middle character.
  char at(std::uint64_t index) const {
    if (index < prefix_.size()) return prefix_[static_cast<std::size_t>(index)];
    index -= prefix_.size();
    if (index < count_) return middle_;
    return suffix_[static_cast<std::size_t>(index - count_)];
  }

  std::string_view prefix_;
  char middle_;
  std::uint64_t count_;
  std::string_view suffix_;
  std::uint64_t position_ = 0;
};

// Every typed line of the count entry's documentation, each followed by its
// line end and a further line that must stay unread.
TEST(CountParse, TypedLines) {
  // "5+2" is 5 times 10 squared, 500; "15-1" is 1.5, truncated to 1. "2*3*4" takes 3 after the
  // repeat and stops at the second asterisk. A repeat count of 0 or a negative one is a bad
  // repetition, while "6*" followed by the line end is a null value.
  const std::vector<entry_case> cases = {
      {"6", count_value(6)},
      {"   6", count_value(6)},
      {"+6", count_value(6)},
      {"-6", count_value(-6)},
      {"007", count_value(7)},
      {"-0", count_value(0)},
      {"6 7", count_value(6)},
      {"6,7", count_value(6)},
      {"6/7", count_value(6)},
      {"6abc", count_value(6)},
      {"1200", count_value(1200)},
      {"3*5", count_value(5)},
      {"+3*5", count_value(5)},
      {"3*-5", count_value(-5)},
      {"2*3*4", count_value(3)},
      {"5+2", count_value(500)},
      {"15-1", count_value(1)},
      {"2147483647", count_value(2147483647)},
      {"2147483648", kOutOfRange},
      {"-2147483649", kOutOfRange},
      {",", kNull},
      {",5", kNull},
      {"/", kNull},
      {"6*", kNull},
      {"3* 5", kNull},
      {"-,", kNull},
      {"0*5", kBadRepetition},
      {"-3*5", kBadRepetition},
      {"6.", kInvalidInteger},
      {"6.0", kInvalidInteger},
      {".5", kInvalidInteger},
      {"6e2", kInvalidInteger},
      {"0e5", kInvalidInteger},
      {"6-", kExponentField},
      {"5+999999999", kExponentField},
      {"x6", kInvalidNumber},
      {"- 6", kInvalidNumber},
      {"e5", kInvalidNumber},
  };
  // A further line follows each typed line, and it must stay unread after the discard.
  const std::string next_line = "9\n";
  for (const entry_case& c : cases) {
    const std::string typed = c.input + "\n";
    SCOPED_TRACE("typed \"" + escaped(typed) + "\"");
    const std::string input = typed + next_line;
    string_source source(input);
    EXPECT_EQ(parse_count(source), c.expected);
    // After a failure, how far the source was read is not fixed, so only results that succeed are
    // checked for position.
    if (c.expected.kind == count_entry_kind::failure) continue;
    discard_rest_of_line(source);
    // Position and furthest both equal the typed length: the parse and discard read exactly
    // through the line end, without even a peek at the next line.
    EXPECT_EQ(source.position(), typed.size());
    EXPECT_EQ(source.furthest(), typed.size());
  }
}

TEST(CountParse, EndOfInputBeforeAnyValue) {
  // Only blanks, tabs and line ends before the end of input give the end-of-input failure, never a
  // null value.
  expect_cases({
      {"", kEndOfInputFailure},
      {"\n", kEndOfInputFailure},
      {"   ", kEndOfInputFailure},
      {" \t\n\n\t  \n  ", kEndOfInputFailure},
  });
}

// Line ends, blanks and tabs are skipped before the field, across any number of lines.
TEST(CountParse, EmptyLinesAndBlanksBeforeTheValue) {
  expect_cases({
      {"\n\n6\n", count_value(6)},
      {"  \n\t\n \t 42 \n", count_value(42)},
      {"\n\n,\n", kNull},
  });
}

TEST(CountParse, NoLineEndAfterTheCount) {
  // The end of input right after a count ends the field just as a separator would.
  expect_cases({
      {"6", count_value(6)},
      {"  -42", count_value(-42)},
      {"3*5", count_value(5)},
      {"5+2", count_value(500)},
      {"6 ", count_value(6)},
      {"-,", kNull},
  });
}

TEST(CountParse, CarriageReturnIsNoBlank) {
  // A carriage return after digits ends the field like any other non-digit. Before a field, after
  // an asterisk or after a lone sign it is not a blank, and gives an invalid number.
  expect_cases({
      {"6\r\n", count_value(6)},
      {"\r\n6\n", kInvalidNumber},
      {"6*\r\n", kInvalidNumber},
      {"-\r\n", kInvalidNumber},
  });
}

TEST(CountParse, LoneSign) {
  // A lone sign followed by a comma or slash is a null value. Followed by a line end, the end of
  // input or a blank, it is an invalid number.
  expect_cases({
      {"-,", kNull},
      {"+,", kNull},
      {"-/", kNull},
      {"+/", kNull},
      {"-\n", kInvalidNumber},
      {"+\n", kInvalidNumber},
      {"-", kInvalidNumber},
      {"- ,", kInvalidNumber},
  });
}

TEST(CountParse, RepeatCount) {
  // Leading zeros do not count toward the limit of the repeat count: 1 followed by 39 zeros is
  // accepted, with 40 it is refused. After the asterisk the value follows the usual rules, so
  // "2*-1-1" is -0.1, truncated to 0, and "2*1+1" is 10.
  expect_cases({
      {"6*\n", kNull},
      {"6*\t\n", kNull},
      {"6*", kInvalidNumber},
      {"6*x", kInvalidNumber},
      {"6**", kInvalidNumber},
      {"6*,", kNull},
      {"6*/", kNull},
      {"+6*-,", kNull},
      {"*5", kBadRepetition},
      {"-*5", kBadRepetition},
      {"000*5", kBadRepetition},
      {"1" + repeated('0', 39) + "*5", count_value(5)},
      {"1" + repeated('0', 40) + "*5", kBadRepetition},
      {repeated('0', 100) + "1*5", count_value(5)},
      {"2*3.", kInvalidInteger},
      {"2*.", kInvalidInteger},
      {"2*-1-1", count_value(0)},
      {"2*1+1", count_value(10)},
      {"2*-", kInvalidNumber},
      {"2*+-", kExponentField},
  });
}

TEST(CountParse, ExponentAfterDigitsOrSign) {
  // The exponent ends at its first non-digit. 1+9 fits, but 3+9 is three thousand million and out
  // of range; a huge negative exponent gives 0. A nine-digit exponent is a field failure, but its
  // leading zeros do not count. E, e, D and d give invalid integer, while f just ends the field.
  expect_cases({
      // clang-format off
      {"5+2x", count_value(500)},
      {"5+2.", count_value(500)},
      {"5+2e", count_value(500)},
      {"-5-0", count_value(-5)},
      {"1+9", count_value(1000000000)},
      {"3+9", kOutOfRange},
      {"-1+10", kOutOfRange},
      {"1+99999999", kOutOfRange},
      {"1-99999999", count_value(0)},
      {"0+99999999", count_value(0)},
      {"1+100000000", kExponentField},
      {"1+000000000000099999999", kOutOfRange},
      {"6+\n", kExponentField},
      {"6+x", kExponentField},
      {"6-", kExponentField},
      {"-+5", kInvalidNumber},
      {"-+,", kExponentField},
      {"6E2", kInvalidInteger},
      {"6d2", kInvalidInteger},
      {"6D", kInvalidInteger},
      // clang-format on
      {"6f2", count_value(6)},
  });
}

TEST(CountParse, RangeOfValues) {
  // Values are truncated toward zero after conversion, so "214748364799-2" (2147483647.99) gives
  // 2147483647. -2147483648 comes back as the out-of-range value.
  expect_cases({
      {"2147483647", count_value(2147483647)},
      {"-2147483648", count_value(kOutOfRangeCount)},
      {"-2147483647", count_value(-2147483647)},
      {"2147483648", kOutOfRange},
      {"99999999999", kOutOfRange},
      {"-2147483649", kOutOfRange},
      {"214748364799-2", count_value(2147483647)},
      {"-21474836489-1", count_value(kOutOfRangeCount)},
      // Nearest double first, then truncation: these round up to a whole
      // number before they are truncated.
      {"21474836479999999999-10", kOutOfRange},
      {"99999999999999999999-20", count_value(1)},
      {"-99999999999999999999-20", count_value(-1)},
      {"9-1", count_value(0)},
      {"-9-1", count_value(0)},
      {"0000", count_value(0)},
  });
}

// Just below a whole number, within half a double's spacing of it: the
// value rounds up to that number (a tie included) before it is truncated.
// The spacing halves below a power of two.
TEST(CountParse, RoundingJustBelowAWholeNumber) {
  // Each pair sits either side of the midpoint between two neighbouring doubles, so one digit in
  // the last place decides whether rounding reaches the whole number.
  expect_cases({
      // 1 - 2^-54 has more digits than are held: held, it stays below.
      {"9999999999999999444888487687421729788184-40", count_value(0)},
      {"9999999999999999444888487687421729788185-40", count_value(1)},
      // 3 - 2^-52 likewise.
      {"2999999999999999777955395074968691915273-39", count_value(2)},
      {"2999999999999999777955395074968691915274-39", count_value(3)},
      // 2^21 - 2^-33: the tie, and one digit below it.
      {"2097151999999999883584678173065185546875-33", count_value(2097152)},
      {"2097151999999999883584678173065185546874-33", count_value(2097151)},
      // 2^21 + 1 - 2^-32: the tie, below it and above it.
      {"209715299999999976716935634613037109375-32", count_value(2097153)},
      {"209715299999999976716935634613037109374-32", count_value(2097152)},
      {"2097152999999999767169356346130371093751-33", count_value(2097153)},
      // 2^31 - 1 - 2^-23 and 2^31 - 2^-23.
      {"214748364699999988079071044921875-23", count_value(2147483647)},
      {"214748364699999988079071044921874-23", count_value(2147483646)},
      {"214748364799999988079071044921875-23", kOutOfRange},
      {"214748364799999988079071044921874-23", count_value(2147483647)},
      {"-214748364799999988079071044921875-23", count_value(kOutOfRangeCount)},
      {"-214748364799999988079071044921874-23", count_value(-2147483647)},
      // Digits past the fortieth are dropped, not rounded.
      {"1" + repeated('9', 44) + "-44", count_value(2)},
      {"1" + repeated('9', 15) + repeated('0', 29) + "-44", count_value(1)},
      // Below 0.1, and from 0.1 up to 1.
      {"999-4", count_value(0)},
      {"5-2", count_value(0)},
      {"9-1", count_value(0)},
      {"0000000001-1", count_value(0)},
      {"1000000000000000000000000-25", count_value(0)},
      {"1000000000000000000000000-24", count_value(1)},
  });
}

TEST(CountParse, MoreThanFortySignificantDigitsAreScaled) {
  // With 41 nines and -40, the forty nines kept are scaled to just below 10. That rounds to 10.0
  // as a double, and the result is 10.
  expect_cases({
      {"1" + repeated('0', 45) + "-45", count_value(1)},
      {"123456789012345678901234567890123456789012345-44", count_value(1)},
      {"1" + repeated('0', 45), kOutOfRange},
      {repeated('9', 41) + "-40", count_value(10)},
  });
}

TEST(CountParse, MillionsOfDigits) {
  // repeated_source feeds five million digits without holding them. "1" then 5 000 000 zeros with
  // -5000000 is exactly 1, and with -4999999 it is 10. Leading zeros are skipped, so the next case
  // gives 7. A minus sign before five million nines is out of range.
  constexpr std::uint64_t kMillions = 5'000'000;
  {
    repeated_source source("1", '0', kMillions, "-5000000\n");
    EXPECT_EQ(parse_count(source), count_value(1));
  }
  {
    repeated_source source("", '0', kMillions, "7\n");
    EXPECT_EQ(parse_count(source), count_value(7));
  }
  {
    repeated_source source("1", '0', kMillions, "-4999999\n");
    EXPECT_EQ(parse_count(source), count_value(10));
  }
  {
    repeated_source source("-", '9', kMillions, "\n");
    EXPECT_EQ(parse_count(source), kOutOfRange);
  }
}

TEST(CountParse, BytesOutsideTheClasses) {
  using namespace std::string_literals;
  // Bytes above 127, NUL, form feed and vertical tab are neither digits nor blanks. Before a field
  // they give an invalid number; after digits they end the field.
  expect_cases({
      {"\xe9", kInvalidNumber},
      {"\xe5"
       "5",
       kInvalidNumber},
      {"6\xe9", count_value(6)},
      {"6\xe5"
       "2",
       count_value(6)},
      {"6\xab"
       "2",
       count_value(6)},
      {"6\xad"
       "2",
       count_value(6)},
      {"-\xab", kInvalidNumber},
      {"\xa0"
       "6",
       kInvalidNumber},
      {"\0"s, kInvalidNumber},
      {"6\0007"s, count_value(6)},
      {"\f6", kInvalidNumber},
      {"\v6", kInvalidNumber},
  });
}

// Every byte from 0x80 to 0xFF is classed as nothing, wherever it comes:
// the same on targets whose plain char is signed (x86) and unsigned
// (aarch64, s390x), so that a class table indexed by a plain char there
// shows up on one of them.
TEST(CountParse, EveryByteAbove127IsClassedAsNothing) {
  // All 128 bytes above 127 are tried in each position. After "5+" they give the exponent-field
  // failure, after "5e" an invalid integer, and after digits they end the value.
  for (int code = 0x80; code <= 0xff; ++code) {
    const std::string byte(1, static_cast<char>(code));
    expect_cases({
        {byte, kInvalidNumber},
        {byte + "5\n", kInvalidNumber},
        {" " + byte + "5\n", kInvalidNumber},
        {"\n" + byte + "5\n", kInvalidNumber},
        {"6" + byte + "2\n", count_value(6)},
        {"6" + byte, count_value(6)},
        {"-" + byte + "5\n", kInvalidNumber},
        {"3*" + byte + "5\n", kInvalidNumber},
        {"5+" + byte + "2\n", kExponentField},
        {"5e" + byte + "2\n", kInvalidInteger},
    });
  }
}

struct read_error_case {
  std::string input;
  // The offset at which string_source stops with EIO instead of the next byte.
  std::size_t error_offset;
  count_entry_result expected;
};

TEST(CountParse, ReadErrors) {
  // A read error before any value is reported as itself, not as the end of input. Inside an
  // unfinished field, such as a lone "-", the field's own failure wins. An error met just after
  // digits or among the following blanks is reported, but one past a separator already seen is
  // never reached.
  const std::vector<read_error_case> cases = {
      // Before any value: by its cause, not as the end of input.
      {"", 0, kReadErrorFailure},
      {"  \n ", 3, kReadErrorFailure},
      // Inside the field: the field's own rules first.
      {"12", 1, kReadErrorFailure},
      {"-", 1, kInvalidNumber},
      {"x", 1, kInvalidNumber},
      {"6*", 2, kInvalidNumber},
      {"6+", 2, kExponentField},
      {"5+2", 3, kReadErrorFailure},
      // Just after the field or among the blanks after it.
      {"12", 2, kReadErrorFailure},
      {"12  ", 3, kReadErrorFailure},
      {"3* ", 3, kReadErrorFailure},
      // Not reached: the field ended on a character that was looked at.
      {"6,", 2, count_value(6)},
      {"-,", 2, kNull},
      {",", 1, kNull},
      {"12 x\n", 4, count_value(12)},
      {"12\n", 3, count_value(12)},
  };
  for (const read_error_case& c : cases) {
    SCOPED_TRACE("input \"" + escaped(c.input) + "\", error at " + std::to_string(c.error_offset));
    string_source source(c.input, c.error_offset, kSimulatedError);
    EXPECT_EQ(parse_count(source), c.expected);
  }
}

TEST(CountParse, ReadErrorWhileDiscardingIsIgnored) {
  // The error sits at offset 5, past the parsed "12 ", so it is met only while discarding.
  string_source source("12 rest", 5, kSimulatedError);
  EXPECT_EQ(parse_count(source), count_value(12));
  discard_rest_of_line(source);
  // The discard stops where the error is met, at position 5, and reports nothing.
  EXPECT_EQ(source.position(), 5u);
}

TEST(DiscardRestOfLine, LeavesTheNextLineUnread) {
  string_source source("6 and more\nnext\n");
  EXPECT_EQ(parse_count(source), count_value(6));
  discard_rest_of_line(source);
  // Only the rest of the first line is skipped; the next get gives the first byte of "next".
  EXPECT_EQ(source.get(), 'n');
}

TEST(DiscardRestOfLine, StopsAtTheEndOfInput) {
  string_source source("rest");
  discard_rest_of_line(source);
  EXPECT_EQ(source.position(), 4u);
  EXPECT_TRUE(source.met_end());
  // end_answers counts the gets that returned the end; the discard asks only once.
  EXPECT_EQ(source.end_answers(), 1u);
}

TEST(DiscardRestOfLine, ReadsOnlyALineEndAtTheStart) {
  string_source source("\nX");
  // A line end met at once ends the discard, so "X" on the next line stays unread.
  discard_rest_of_line(source);
  EXPECT_EQ(source.get(), 'X');
}

// The end of input and a read error both make get return kEndOfFile, and keep doing so. Only
// met_end and read_error tell the two apart.
TEST(StringSource, ReportsTheEndAndTheReadErrorApart) {
  string_source ended("a");
  EXPECT_EQ(ended.get(), 'a');
  EXPECT_EQ(ended.get(), kEndOfFile);
  EXPECT_EQ(ended.get(), kEndOfFile);
  EXPECT_TRUE(ended.met_end());
  EXPECT_EQ(ended.read_error(), 0);

  // With an error at offset 1, "b" is never given out, and met_end stays false.
  string_source failing("ab", 1, kSimulatedError);
  EXPECT_EQ(failing.get(), 'a');
  EXPECT_EQ(failing.get(), kEndOfFile);
  EXPECT_EQ(failing.get(), kEndOfFile);
  EXPECT_FALSE(failing.met_end());
  EXPECT_EQ(failing.read_error(), kSimulatedError);
}

TEST(StringSource, PutsBackTheByteJustRead) {
  string_source source(
      "\xff"
      "b");
  const int first = source.get();
  // 0xff comes back as 255 rather than a negative number, so it cannot be mistaken for kEndOfFile.
  EXPECT_EQ(first, 0xff);
  source.unget(first);
  EXPECT_EQ(source.position(), 0u);
  // After the put back, position returns to 0, but furthest keeps 1, the farthest point ever read.
  EXPECT_EQ(source.furthest(), 1u);
  EXPECT_EQ(source.get(), 0xff);
  EXPECT_EQ(source.get(), 'b');
}

TEST(StringSourceDeathTest, RefusesAPutBackOfAnotherByte) {
  // string_source ends the process on a put back of a byte other than the one just read.
  EXPECT_DEATH(
      {
        string_source source("ab");
        source.get();
        source.unget('b');
      },
      "");
  // A second put back in a row also ends the process, because only one byte can be put back.
  EXPECT_DEATH(
      {
        string_source source("ab");
        const int c = source.get();
        source.unget(c);
        source.unget(c);
      },
      "");
}

}  // namespace
}  // namespace textio
