// Formatted lines: items placed into fields by a layout, lines ended when the
// items outrun the layout, and the ways a formatted output ends the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/child.h"
#include "support/temp_dir.h"
#include "textio/flow/statement.h"
#include "textio/flow/testing.h"
#include "textio/text/layout.h"
#include "textio/textio.h"

namespace {

using item = std::variant<std::string, std::int32_t>;
using items = std::vector<item>;

// Unit 7 is opened on a fresh file by each test that writes. Units 6 and 5 are used without being
// opened here: the failure cases expect 6 to take formatted output and 5 to refuse it.
constexpr std::int32_t kFileUnit = 7;
constexpr std::int32_t kStandardOutputUnit = 6;
constexpr std::int32_t kStandardInputUnit = 5;

// These are the three layouts of a report table. The first is a four-character text and then up to
// 24 three-column integer cells. The second is a text of the same width and then 24
// three-character texts. The third is a row number whose trailing skip sits in a group of its own,
// then the 24 cells. In each, the last first-level group is the 24 cells, so lines after the first
// resume there and carry no prefix.
constexpr std::string_view kHeaderLayout = "(A4,24(1X,I2))";
constexpr std::string_view kRuleLayout = "(A4,24(A3))";
constexpr std::string_view kRowLayout = "((I2,1X),A1,24(1X,I2))";

// Hands the items to the open formatted line one at a time, in order, each to the call for its own
// kind.
void put_items(const items& list) {
  for (const item& each : list) {
    if (const auto* text = std::get_if<std::string>(&each)) {
      textio::formatted_put_text(*text);
    } else {
      textio::formatted_put_integer(std::get<std::int32_t>(each));
    }
  }
}

// As put_items, but each run of integers goes through one
// formatted_put_integers call.
void put_items_batched(const items& list) {
  // put_run is also called with nothing gathered: when the list starts with text, when two texts
  // come in a row, or when no integers come at the end. So formatted_put_integers gets counts of
  // zero too.
  std::vector<std::int32_t> run;
  auto put_run = [&run] {
    textio::formatted_put_integers(run.data(), run.size());
    run.clear();
  };
  for (const item& each : list) {
    if (const auto* text = std::get_if<std::string>(&each)) {
      put_run();
      textio::formatted_put_text(*text);
    } else {
      run.push_back(std::get<std::int32_t>(each));
    }
  }
  put_run();
}

// One whole statement. formatted_line_end ends the line the last item left open, so a list of no
// items still gives one empty line.
void write_formatted(std::int32_t unit, std::string_view layout_text, const items& list) {
  textio::formatted_line_begin(unit, layout_text);
  put_items(list);
  textio::formatted_line_end();
}

// What `write` sends to unit 7, connected to a fresh file.
template <class Write>
std::string file_output_of(Write write) {
  // The unit is closed before the file is read, so what it holds has reached the file. dir
  // outlives the read and removes the file on return.
  test_support::temp_dir dir;
  textio::unit_open(kFileUnit, (dir / "out.txt").string());
  write();
  textio::unit_close(kFileUnit);
  return test_support::read_file(dir / "out.txt");
}

std::string formatted_file(std::string_view layout_text, const items& list) {
  return file_output_of([&] { write_formatted(kFileUnit, layout_text, list); });
}

// Both ends are included, and from greater than to gives an empty list.
items integers(std::int32_t from, std::int32_t to) {
  items list;
  for (std::int32_t value = from; value <= to; ++value) list.emplace_back(value);
  return list;
}

// first is taken by value and extended, so callers can pass braced lists such as {" v |"}.
items concat(items first, const items& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

items repeated_text(const std::string& text, int times) {
  return items(static_cast<std::size_t>(times), item{text});
}

// The integers from..to in three-column fields, as "1X,I2" writes them.
std::string columns(int from, int to) {
  // %3d right-aligns in three columns, as a one-column skip followed by I2 shows a value from -9
  // to 99. For example, 7 gives "  7" and 25 gives " 25".
  std::string text;
  for (int value = from; value <= to; ++value) {
    char field[8];
    std::snprintf(field, sizeof field, "%3d", value);
    text += field;
  }
  return text;
}

std::string repeated(std::string_view text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

struct output_case {
  std::string name;
  std::string_view layout_text;
  items list;
  std::string expected;
};

// Each case is written through formatted_file, with its name and layout in the trace of any failed
// expectation.
void expect_outputs(const std::vector<output_case>& cases) {
  for (const output_case& test_case : cases) {
    SCOPED_TRACE(test_case.name + " with " + std::string(test_case.layout_text));
    EXPECT_EQ(formatted_file(test_case.layout_text, test_case.list), test_case.expected);
  }
}

TEST(FormattedLine, ReportRows) {
  // This is the header line filled to the layout end: four characters of text plus 24 cells of
  // three, 76 characters in all. Past 24 integers, the walk meets the layout end, ends the line
  // and resumes at the 24-cell group, so 25 comes out as " 25" on the next line. With exactly 24,
  // no empty line follows, because no item is left to start one.
  const std::string first_line = " v |" + columns(1, 24);
  expect_outputs({
      {"header alone: the skip met on finishing is dropped", kHeaderLayout, {" v |"}, " v |\n"},
      {"header for four", kHeaderLayout, concat({" v |"}, integers(1, 4)), " v |  1  2  3  4\n"},
      {"header fills the layout exactly: no empty line after it", kHeaderLayout,
       concat({" v |"}, integers(1, 24)), first_line + "\n"},
      {"header for 25: a blank and the integer on a second line", kHeaderLayout,
       concat({" v |"}, integers(1, 25)), first_line + "\n 25\n"},
      {"header for 26", kHeaderLayout, concat({" v |"}, integers(1, 26)),
       " v |  1  2  3  4  5  6  7  8  9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24\n"
       " 25 26\n"},
      {"header for 48", kHeaderLayout, concat({" v |"}, integers(1, 48)),
       first_line + "\n" + columns(25, 48) + "\n"},
      {"header for 49", kHeaderLayout, concat({" v |"}, integers(1, 49)),
       first_line + "\n" + columns(25, 48) + "\n" + columns(49, 49) + "\n"},
      {"rule row begins with its hyphen", kRuleLayout, concat({"---+"}, repeated_text("---", 4)),
       "---+------------\n"},
      {"rule row for 30", kRuleLayout, concat({"---+"}, repeated_text("---", 30)),
       "---+" + repeated("---", 24) + "\n" + repeated("---", 6) + "\n"},
      {"competitor row: the skip after the number becomes the blank before the bar", kRowLayout,
       concat({1, "|"}, {0, 3, 2, 1}), " 1 |  0  3  2  1\n"},
      {"competitor row with fields too narrow", kRowLayout,
       concat({100, "|"}, {0, -5, -9, -10, 99, 100}), "** |  0 -5 -9 ** 99 **\n"},
      {"competitor row for 30: continuation without prefix", kRowLayout,
       concat({12, "|"}, integers(1, 30)), "12 |" + columns(1, 24) + "\n" + columns(25, 30) + "\n"},
      {"competitor row for 72", kRowLayout, concat({7, "|"}, integers(1, 72)),
       " 7 |" + columns(1, 24) + "\n" + columns(25, 48) + "\n" + columns(49, 72) + "\n"},
  });
}

// -2147483647 - 1 spells the smallest int32, since 2147483648 does not fit in an int. A field of
// width w shows a value only if its digits and minus sign fit. -9 fits I2, but -10 needs three
// characters and gives "**". The smallest value needs eleven, so I10 gives ten asterisks and I11
// fits exactly.
TEST(FormattedLine, IntegerFields) {
  struct integer_case {
    std::int32_t value;
    std::string_view layout_text;
    std::string field;
  };
  const std::vector<integer_case> cases = {
      {0, "(I2)", " 0"},
      {9, "(I2)", " 9"},
      {99, "(I2)", "99"},
      {100, "(I2)", "**"},
      {-1, "(I2)", "-1"},
      {-9, "(I2)", "-9"},
      {-10, "(I2)", "**"},
      {-2147483647 - 1, "(I2)", "**"},
      {5, "(I1)", "5"},
      {-5, "(I1)", "*"},
      {10, "(I1)", "*"},
      {0, "(I5)", "    0"},
      {-1234, "(I5)", "-1234"},
      {-12345, "(I5)", "*****"},
      {2147483647, "(I10)", "2147483647"},
      {-2147483647 - 1, "(I10)", "**********"},
      {-2147483647 - 1, "(I11)", "-2147483648"},
      {-2147483647 - 1, "(I14)", "   -2147483648"},
  };
  for (const integer_case& test_case : cases) {
    SCOPED_TRACE(std::to_string(test_case.value) + " in " + std::string(test_case.layout_text));
    EXPECT_EQ(formatted_file(test_case.layout_text, {test_case.value}), test_case.field + "\n");
  }
}

// In a field of width w, a shorter text is right-aligned and a longer one keeps its first w
// characters. Without a width, the field is as wide as the text, the empty text included.
TEST(FormattedLine, TextFields) {
  expect_outputs({
      {"shorter text right-aligned", "(A4)", {"ab"}, "  ab\n"},
      {"longer text cut to its first characters", "(A4)", {"abcdef"}, "abcd\n"},
      {"text as wide as the field", "(A4)", {"abcd"}, "abcd\n"},
      {"empty text in a field with width", "(A4)", {""}, "    \n"},
      {"field without width takes the whole text", "(A)", {"abc def "}, "abc def \n"},
      {"empty text in a field without width", "(A)", {""}, "\n"},
      {"repeated fields without width", "(2A,1X,A)", {"ab", "c", "def"}, "abc def\n"},
      {"text longer than the initial line store",
       "(A)",
       {std::string(5000, 'z')},
       std::string(5000, 'z') + "\n"},
  });
}

// Tracing the nested case, (2(I1,2(1X,I1)),I1) with 1 to 8: the group twice gives "1 2 3" and "4 5
// 6", and the last I1 adds 7. The layout end then ends the line, and the walk resumes at the group
// with its count of 2 again, where 8 is placed. In the folded case the skips add up to 2 × (1 + 3
// × 2) = 14 blanks.
TEST(FormattedLine, WalkThroughLayouts) {
  expect_outputs({
      {"trailing skip never written", "(I2,3X)", {5}, " 5\n"},
      {"skip at the layout end dropped", "(I2,3X)", {5, 6}, " 5\n 6\n"},
      {"skips add up before the next field", "(I1,2X,3X,I1)", {1, 2}, "1     2\n"},
      {"wide skip", "(I1,500X,I1)", {1, 2}, "1" + std::string(500, ' ') + "2\n"},
      {"leading skip is written", "(2X,I1)", {7}, "  7\n"},
      {"repeated field keeps taking items", "(3I2)", {1, 2, 3, 4, 5}, " 1 2 3\n 4 5\n"},
      {"no first-level group: resumes at the start", "(I1,1X,I2)", {1, 2, 3}, "1  2\n3\n"},
      {"nested groups resume at the first-level group with its full count", "(2(I1,2(1X,I1)),I1)",
       integers(1, 8), "1 2 34 5 67\n8\n"},
      {"items running out inside a group leave the rest untouched", "(I1,3(1X,I1))", {1}, "1\n"},
      {"items running out before a group's repetitions are used up",
       "(I1,3(1X,I1))",
       {1, 2},
       "1 2\n"},
      {"no items: an empty line", "(I2)", {}, "\n"},
      {"no items on a layout with a leading skip", "(3X,I2)", {}, "\n"},
      {"folded group of skips",
       "(I1,2(1X,3(2X)),2(I1))",
       {1, 2, 3},
       "1" + std::string(14, ' ') + "23\n"},
      {"line longer than 80 characters is not broken", "(100(1X,I2))", integers(1, 40),
       columns(1, 40) + "\n"},
      {"blanks and lower case", " ( a 4 , 2 4 ( 1x , i 2 ) ) tail", concat({" v |"}, {1, 2}),
       " v |  1  2\n"},
  });
}

// A line begun with the text of the last layout read takes its plan
// again; a text changed in place, or another one, is read anew.
TEST(FormattedLine, ALayoutTextChangedInPlaceIsReadAnew) {
  std::string layout = "(I2)";
  const std::string output = file_output_of([&layout] {
    write_formatted(kFileUnit, layout, {1, 2});
    write_formatted(kFileUnit, layout, {3});
    // Assigning a text of the same length usually keeps the string's buffer at the same address,
    // so only the content tells the two layouts apart. The expected "  4" shows (I3) was read, and
    // the next (I2) gives " 7" again.
    layout = "(I3)";
    write_formatted(kFileUnit, layout, {4});
    layout = "(I2,1X,I1)";
    write_formatted(kFileUnit, layout, {5, 6});
    layout = "(I2)";
    write_formatted(kFileUnit, layout, {7});
    // A different tail after the same parenthesised layout gives the same field.
    write_formatted(kFileUnit, "(I2) and a tail", {8});
  });
  EXPECT_EQ(output, " 1\n 2\n 3\n  4\n 5 6\n 7\n 8\n");
}

// An integer in a text field is spelled in decimal and then fitted like text, so 123 in A1 keeps
// "1" rather than an asterisk. A text in an integer field is right-aligned or cut the same way.
TEST(FormattedLine, ItemOfTheOtherKindUsesTheFieldWidth) {
  expect_outputs({
      {"integer in a text field with width", "(A4)", {42}, "  42\n"},
      {"negative integer in a text field without width", "(A)", {-7}, "-7\n"},
      {"integer cut by a narrow text field", "(A1)", {123}, "1\n"},
      {"text in an integer field", "(I4)", {"ab"}, "  ab\n"},
      {"long text in an integer field", "(I2)", {"abc"}, "ab\n"},
  });
}

// Free-form lines begin with a blank (" matrix", and " " for an empty text). The formatted lines
// between them on the same unit begin with their first field.
TEST(FormattedLine, OutputsAlternateWithFreeFormLines) {
  const std::string written = file_output_of([] {
    textio::free_line_begin(kFileUnit);
    textio::free_put_text("matrix");
    textio::free_line_end();
    write_formatted(kFileUnit, kHeaderLayout, concat({" v |"}, integers(1, 2)));
    write_formatted(kFileUnit, kRuleLayout, concat({"---+"}, repeated_text("---", 2)));
    write_formatted(kFileUnit, kRowLayout, {1, "|", 0, 1});
    write_formatted(kFileUnit, kRowLayout, {2, "|", 1, 0});
    textio::free_line_begin(kFileUnit);
    textio::free_put_text("");
    textio::free_line_end();
  });
  EXPECT_EQ(written,
            " matrix\n"
            " v |  1  2\n"
            "---+------\n"
            " 1 |  0  1\n"
            " 2 |  1  0\n"
            " \n");
}

// The record as the failure report would read it, in one line.
std::string describe_record(const textio::statement_state& state) {
  // A layout view with no data stands for no layout and is shown as "none". The flags print as 0
  // or 1.
  const textio::statement_record& recent = state.recent();
  const std::string layout = recent.layout.data() == nullptr ? "none" : std::string(recent.layout);
  return "unit " + std::to_string(state.current_unit()) + ", layout " + layout + ", reading " +
         std::to_string(recent.reading) + ", sequential " + std::to_string(recent.sequential) +
         ", formatted " + std::to_string(recent.formatted) + ", external " +
         std::to_string(recent.external);
}

// What each kind of statement records, on channels of their own that start
// as a run's do: a list statement leaves the access kind as it was, an open
// records only its unit.
TEST(StatementRecord, EachKindRecordsItsOwnPart) {
  // This state is separate from textio::statement, so the run's own record is left as it was.
  const auto state = std::make_unique<textio::statement_state>();
  EXPECT_EQ(describe_record(*state),
            "unit -1, layout none, reading 0, sequential 0, formatted 0, external 0");
  // An open sets the unit and external and leaves the other parts as the fresh state had them.
  state->begin(7, textio::statement_kind::open);
  EXPECT_EQ(describe_record(*state),
            "unit 7, layout none, reading 0, sequential 0, formatted 0, external 1");
  // A list input records the layout "list io", reading and formatted. Sequential stays 0, because
  // a list statement leaves the access kind alone.
  state->begin(5, textio::statement_kind::list_input);
  EXPECT_EQ(describe_record(*state),
            "unit 5, layout list io, reading 1, sequential 0, formatted 1, external 1");
  state->begin(6, textio::statement_kind::formatted_output, kHeaderLayout);
  EXPECT_EQ(describe_record(*state),
            "unit 6, layout (A4,24(1X,I2)), reading 0, sequential 1, formatted 1, external 1");
  // After the formatted output, a list output keeps sequential at 1 for the same reason.
  state->begin(7, textio::statement_kind::list_output);
  EXPECT_EQ(describe_record(*state),
            "unit 7, layout list io, reading 0, sequential 1, formatted 1, external 1");
}

// The begun line replaces the record of the list input on unit 5 and shows its layout only through
// the closing parenthesis. Once the line ends, the layout becomes none while the unit and flags
// stay.
TEST(FormattedLine, RecentStatementRecordShowsTheLayoutWhileUnderWay) {
  file_output_of([] {
    textio::statement.begin(5, textio::statement_kind::list_input);
    textio::formatted_line_begin(kFileUnit, "(A4,24(1X,I2)) and more");
    EXPECT_TRUE(textio::statement.busy());
    EXPECT_EQ(describe_record(textio::statement),
              "unit 7, layout (A4,24(1X,I2)), reading 0, sequential 1, formatted 1, external 1");
    textio::formatted_put_text(" v |");
    textio::formatted_line_end();
    EXPECT_FALSE(textio::statement.busy());
    EXPECT_EQ(describe_record(textio::statement),
              "unit 7, layout none, reading 0, sequential 1, formatted 1, external 1");
  });
}

// A plain model of the walk to check the real one against: the layout, as
// a tree, unrolled into the sequence of skips, fields and layout ends that
// the walk meets (the whole layout once, then over and over the part from
// the resume group on), and the items laid out along that sequence.
struct model_item {
  char kind;  // 'I', 'A', 'X' or '(' for a group
  // This is the number of repetitions for a field or group; for a skip, it is the number of
  // columns instead.
  int count;
  int width;  // 0: a text field without width
  // The items of a group; empty for fields and skips.
  std::vector<model_item> inside;
};

struct model_token {
  char kind;  // 'I', 'A', 'X', or 'E' for the layout end
  int size;   // width or columns
};

// Spells the layout out in walk order: a skip once with its columns, a field count times, and a
// group's contents count times. For example, 2(1X,I2) gives X1, I2, X1, I2.
void unroll(const std::vector<model_item>& list, std::vector<model_token>& tokens) {
  for (const model_item& each : list) {
    for (int i = 0; i < (each.kind == 'X' ? 1 : each.count); ++i) {
      if (each.kind == '(') {
        unroll(each.inside, tokens);
      } else {
        tokens.push_back({each.kind, each.kind == 'X' ? each.count : each.width});
      }
    }
  }
}

// Width 0 keeps the whole text. Otherwise "ab" in a width of 4 becomes "  ab", and "abcdef"
// becomes "abcd".
std::string model_text_in_width(const std::string& text, int width) {
  const auto size = static_cast<std::size_t>(width);
  if (width == 0) return text;
  return size > text.size() ? std::string(size - text.size(), ' ') + text : text.substr(0, size);
}

std::string model_field(const item& value, const model_token& field) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    return model_text_in_width(*text, field.size);
  }
  const std::string spelled = std::to_string(std::get<std::int32_t>(value));
  if (field.kind == 'A') return model_text_in_width(spelled, field.size);
  const auto width = static_cast<std::size_t>(field.size);
  return spelled.size() > width ? std::string(width, '*')
                                : std::string(width - spelled.size(), ' ') + spelled;
}

std::string model_output(const std::vector<model_item>& layout_items, const items& list) {
  std::vector<model_token> tokens;
  unroll(layout_items, tokens);
  // The first pass covers the whole layout and is closed by a layout end.
  tokens.push_back({'E', 0});
  // From the last first-level group (or the start) to the layout end.
  std::vector<model_item> resumed = layout_items;
  for (std::size_t i = 0; i < layout_items.size(); ++i) {
    if (layout_items[i].kind == '(')
      resumed.assign(layout_items.begin() + static_cast<std::ptrdiff_t>(i), layout_items.end());
  }
  auto field_tokens = [&] {
    return std::count_if(tokens.begin(), tokens.end(), [](const model_token& token) {
      return token.kind != 'X' && token.kind != 'E';
    });
  };
  // Further passes are unrolled until the fields outnumber the items, so every item finds a field
  // before the tokens run out.
  while (field_tokens() <= static_cast<std::ptrdiff_t>(list.size())) {
    unroll(resumed, tokens);
    tokens.push_back({'E', 0});
  }
  std::string output;
  std::string line;
  // pending holds the columns of skips met since the last field. They are written only in front of
  // the next field and dropped at a layout end, so a trailing skip never appears.
  std::size_t pending = 0;
  std::size_t next = 0;
  // The walk stops at the field of the last item, so a layout end right after it is never reached.
  // For example, 24 integers in the header layout give one line, not one line plus an empty one.
  for (const item& value : list) {
    for (;; ++next) {
      const model_token& token = tokens[next];
      if (token.kind == 'X') {
        pending += static_cast<std::size_t>(token.size);
      } else if (token.kind == 'E') {
        output += line + "\n";
        line.clear();
        pending = 0;
      } else {
        line += std::string(pending, ' ') + model_field(value, token);
        pending = 0;
        ++next;
        break;
      }
    }
  }
  // The open line always ends the output, so a list of no items gives a single "\n".
  return output + line + "\n";
}

// Random layouts in random spellings, with random items.
class model_generator {
 public:
  // A fixed seed gives the same layouts and items on every run, so a failure repeats.
  explicit model_generator(unsigned seed) : random_(seed) {}

  std::vector<model_item> layout_items(int depth = 0) {
    std::vector<model_item> list(static_cast<std::size_t>(between(1, 3)));
    for (model_item& each : list) {
      const int choice = between(0, depth < 3 ? 19 : 16);
      if (choice < 8) {
        each = {'I', between(1, 3), between(1, 4), {}};
      } else if (choice < 13) {
        each = {'A', between(1, 3), between(0, 4), {}};
      } else if (choice < 17) {
        each = {'X', between(1, 3), 0, {}};
      } else {
        each = {'(', between(1, 3), 0, layout_items(depth + 1)};
      }
    }
    return list;
  }

  // Spells the layout with random blanks, lower-case letters and blanks between digits. A count of
  // 1 is written in only one case of four. A spelling the reader refuses is skipped by the test.
  std::string spelling(const std::vector<model_item>& list) {
    std::string text = blanks() + "(";
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i > 0) text += blanks() + ",";
      const model_item& each = list[i];
      const bool count_written = each.count != 1 || between(0, 3) == 0;
      if (count_written) text += number(each.count);
      switch (each.kind) {
        case '(':
          text += spelling(each.inside);
          continue;
        case 'I':
          text += letter('I') + number(each.width);
          break;
        case 'A':
          text += letter('A') + (each.width == 0 ? "" : number(each.width));
          break;
        default:
          text += letter('X');
          break;
      }
    }
    return text + blanks() + ")";
  }

  // Gives zero to 40 items. About a quarter are texts of up to five copies of one lower-case
  // letter. The rest are integers from -150 to 150, many of them too wide for the narrow fields.
  items item_list() {
    items list;
    const int count = between(0, 40);
    for (int i = 0; i < count; ++i) {
      if (between(0, 3) == 0) {
        const auto letter_code = static_cast<char>('a' + between(0, 25));
        list.emplace_back(std::string(static_cast<std::size_t>(between(0, 5)), letter_code));
      } else {
        list.emplace_back(between(-150, 150));
      }
    }
    return list;
  }

 private:
  // Inclusive at both ends, with a new distribution drawing on the one engine at each call.
  int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  std::string blanks() { return std::string(static_cast<std::size_t>(between(0, 1)), ' '); }
  std::string letter(char upper) {
    return blanks() +
           std::string(1, between(0, 1) == 0 ? upper : static_cast<char>(upper - 'A' + 'a'));
  }
  std::string number(int value) {
    std::string text;
    for (char digit : std::to_string(value)) text += blanks() + digit;
    return text;
  }

  std::mt19937 random_;
};

TEST(FormattedLine, MatchesThePlainModelOnRandomLayouts) {
  constexpr int kCases = 300;
  model_generator generate(20240607u);
  int checked = 0;
  for (int i = 0; i < kCases; ++i) {
    const std::vector<model_item> layout_items = generate.layout_items();
    const std::string text = generate.spelling(layout_items);
    textio::layout read;
    // Layouts the reader refuses are skipped. The last check needs more than 150 of the 300 to get
    // through, so the test cannot pass on almost nothing.
    if (textio::read_layout(text, read) != textio::layout_status::ok) continue;
    const items list = generate.item_list();
    SCOPED_TRACE(text + " with " + std::to_string(list.size()) + " items");
    const std::string expected = model_output(layout_items, list);
    EXPECT_EQ(formatted_file(text, list), expected);
    // Each layout is checked twice against the model: once with the items one by one, and once
    // with integer runs batched.
    EXPECT_EQ(file_output_of([&] {
                textio::formatted_line_begin(kFileUnit, text);
                put_items_batched(list);
                textio::formatted_line_end();
              }),
              expected)
        << "batched";
    ++checked;
  }
  EXPECT_GT(checked, kCases / 2);
}

// Runs of integers with fitting values at chosen places among values that
// show as asterisks: `fitting_every` 0 for none, 1 for all.
std::vector<std::int32_t> integer_run(std::size_t length, std::size_t fitting_every,
                                      std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::int32_t> values;
  for (std::size_t i = 0; i < length; ++i) {
    // With fitting_every 1, every value fits, since any number modulo 1 is 0; with n, about one in
    // n fits. Fitting values run from -9 to 99, which I2 shows. The others, from 100 to 9999, show
    // as asterisks in I2.
    const bool fits = fitting_every != 0 && random() % fitting_every == 0;
    values.push_back(fits ? static_cast<std::int32_t>(random() % 109) - 9
                          : static_cast<std::int32_t>(random() % 9900) + 100);
  }
  return values;
}

// The batched way (a group that the layout resumes at, ready-made runs of
// asterisks) against the items one by one, which walk the layout.
TEST(FormattedLine, BatchedIntegersMatchTheItemsOneByOne) {
  // These layouts have a leading field outside the resumed group, a trailing skip, nested groups
  // and cells of several widths. So the batched path meets each way of resuming.
  const std::string_view layouts[] = {
      "(24(1X,I2))",   kRowLayout,      kHeaderLayout,   "(5(I1))",          "(1(1X,I2))",
      "(4(1X,I3))",    "(10(5X,I3))",   "(6(1X,I4))",    "(I2,2(1X,I2))",    "(2(1X,I2),I3)",
      "(2(3(1X,I2)))", "(I1,2(I2),1X)", "(3(1X,I2),2X)", "(2(I2),3(2X,I1))",
  };
  // The lengths sit around one and two lines of 24 cells, with a few long runs past many lines.
  const std::size_t lengths[] = {0, 1, 7, 8, 9, 23, 24, 25, 47, 48, 49, 100, 1000};
  const std::size_t densities[] = {0, 1, 2, 10};
  for (std::string_view layout_text : layouts) {
    for (std::size_t length : lengths) {
      for (std::size_t fitting_every : densities) {
        const std::vector<std::int32_t> values =
            integer_run(length, fitting_every, static_cast<std::uint32_t>(length));
        items list;
        // The row and header layouts first get the items their leading fields expect.
        if (layout_text == kRowLayout) list = {7, "|"};
        if (layout_text == kHeaderLayout) list = {" v |"};
        for (std::int32_t value : values) list.emplace_back(value);
        SCOPED_TRACE(std::string(layout_text) + " with " + std::to_string(length) +
                     " values, fitting every " + std::to_string(fitting_every));
        const std::string one_by_one = formatted_file(layout_text, list);
        EXPECT_EQ(file_output_of([&] {
                    textio::formatted_line_begin(kFileUnit, layout_text);
                    put_items_batched(list);
                    textio::formatted_line_end();
                  }),
                  one_by_one);
      }
    }
  }
}

// Runs of one value (a matrix row's asterisks) against the items one by one:
// runs of every length around a line's 24 cells and the ready-made run's 32,
// of values that fit and values that do not, between single items.
TEST(FormattedLine, RepeatedIntegersMatchTheItemsOneByOne) {
  const std::string_view layouts[] = {
      "(24(1X,I2))", kRowLayout,   "(5(I1))",       "(1(1X,I2))",    "(4(1X,I3))",
      "(10(5X,I3))", "(6(1X,I4))", "(2(1X,I2),I3)", "(2(3(1X,I2)))", "(3(1X,I2),2X)",
  };
  // The run lengths sit around a line's 24 cells and a ready-made run's 32, with long runs past
  // many lines.
  const std::size_t run_lengths[] = {0, 1, 23, 24, 25, 31, 32, 33, 64, 100, 777};
  // 0, 7, 42, 99 and -3 fit I2. 100, 12345 and -100 do not fit there, though some of them fit the
  // wider fields.
  const std::int32_t values[] = {0, 7, 42, 99, 100, 12345, -3, -100};
  for (std::string_view layout_text : layouts) {
    for (std::size_t run_length : run_lengths) {
      for (std::int32_t value : values) {
        SCOPED_TRACE(std::string(layout_text) + " with runs of " + std::to_string(run_length) +
                     " times " + std::to_string(value));
        // A single item, a run, a single item, a run, a run of another value.
        const auto put_all = [&](bool repeated) {
          const auto put_run = [&](std::int32_t each, std::size_t length) {
            if (repeated) {
              textio::formatted_put_repeated_integer(each, length);
            } else {
              for (std::size_t i = 0; i < length; ++i) textio::formatted_put_integer(each);
            }
          };
          textio::formatted_line_begin(kFileUnit, layout_text);
          if (layout_text == kRowLayout) {
            textio::formatted_put_integer(7);
            textio::formatted_put_text("|");
          }
          textio::formatted_put_integer(1);
          put_run(value, run_length);
          textio::formatted_put_integer(2);
          // The second run is five longer, so it starts at another place in the line. The third
          // run uses value + 1, which crosses from 99 to 100 when the value is 99.
          put_run(value, run_length + 5);
          put_run(value + 1, run_length);
          textio::formatted_line_end();
        };
        const std::string expected = file_output_of([&] { put_all(false); });
        // Whole lines of one value are made in registers where the
        // processor can; both ways must match.
        for (const bool widest : {true, false}) {
          // This chooses whether the register path is used. Both settings must give the one-by-one
          // bytes.
          textio::testing::set_widest_steps(widest);
          EXPECT_EQ(file_output_of([&] { put_all(true); }), expected)
              << (widest ? "with" : "without") << " the widest steps";
        }
        // The loop leaves the setting off, so it is turned back on before the next case.
        textio::testing::set_widest_steps(true);
      }
    }
  }
}

// Ready-made cells are kept from one line to the next: a second layout
// whose cells have another skip or width, even of the same size, must get
// its own, as must the next value, across the edge of what a field shows.
TEST(FormattedLine, SecondCellLayoutMatchesTheItemsOneByOne) {
  struct second_layout_case {
    std::string name;
    std::string_view first_layout;
    std::int32_t first_value;
    std::string_view second_layout;
    std::int32_t second_value;
  };
  const std::vector<second_layout_case> cases = {
      // Entry 99 of each table: 90 in I2, 0 in I3.
      {"cells of another size, the same entry", "(24(1X,I2))", 90, "(24(1X,I3))", 0},
      {"cells of another size, the same value", "(24(1X,I2))", 5, "(24(1X,I3))", 5},
      // Cells of one size, another layout: the same entry, another value.
      {"cells of the same size, skip and width swapped", "(24(1X,I2))", 0, "(24(2X,I1))", 9},
      {"cells of four characters, another width", "(24(1X,I3))", 0, "(24(2X,I2))", 90},
      {"the same layout, 999 then 1000", "(24(1X,I3))", 999, "(24(1X,I3))", 1000},
      {"the same layout, -99 then -100", "(24(1X,I3))", -99, "(24(1X,I3))", -100},
      {"the same layout, 99 then 100", "(24(1X,I2))", 99, "(24(1X,I2))", 100},
  };
  // 100 items make three runs of 32 with 4 left over, and four lines of 24 with 4 left over.
  constexpr std::size_t kItems = 100;  // runs of 32 and whole lines of 24
  for (const second_layout_case& c : cases) {
    for (const bool batched : {false, true}) {
      SCOPED_TRACE(c.name + (batched ? ", as a batch" : ", as runs of one value"));
      // With one_by_one true, this gives the expected bytes. With false, it puts the same items as
      // one batch or as a repeated run, according to batched.
      const auto write = [&](bool one_by_one) {
        const auto put = [&](std::string_view layout_text, std::int32_t value) {
          textio::formatted_line_begin(kFileUnit, layout_text);
          if (one_by_one) {
            for (std::size_t i = 0; i < kItems; ++i) textio::formatted_put_integer(value);
          } else if (batched) {
            const std::vector<std::int32_t> values(kItems, value);
            textio::formatted_put_integers(values.data(), values.size());
          } else {
            textio::formatted_put_repeated_integer(value, kItems);
          }
          textio::formatted_line_end();
        };
        // The second line follows the first in the same file, so any cells kept from the first
        // layout or value would show in it.
        put(c.first_layout, c.first_value);
        put(c.second_layout, c.second_value);
      };
      const std::string expected = file_output_of([&] { write(true); });
      EXPECT_EQ(file_output_of([&] { write(false); }), expected);
    }
  }
}

TEST(FormattedLine, BatchedRowsMatchAtTheBufferEdges) {
  // Behind the row's 12 and bar come 200 values, about one in ten fitting. A full line is 76
  // characters and a newline, so buffers from 1 to 1000 bytes end at many different places in the
  // lines.
  const std::vector<std::int32_t> values = integer_run(200, 10, 7);
  items list = {12, "|"};
  for (std::int32_t value : values) list.emplace_back(value);
  const std::string expected = formatted_file(kRowLayout, list);
  for (std::size_t buffer_bytes : {1u, 16u, 81u, 100u, 150u, 1000u}) {
    SCOPED_TRACE("buffer of " + std::to_string(buffer_bytes) + " bytes");
    test_support::temp_dir dir;
    const std::string path = (dir / "out.txt").string();
    const test_support::child_result result = test_support::run_in_child([&] {
      textio::testing::set_output_buffer_bytes(buffer_bytes);
      textio::unit_open(kFileUnit, path);
      for (int row = 0; row < 3; ++row) {
        textio::formatted_line_begin(kFileUnit, kRowLayout);
        put_items_batched(list);
        textio::formatted_line_end();
      }
      textio::formatted_line_begin(kFileUnit, kRowLayout);
      textio::formatted_put_integer(12);
      textio::formatted_put_text("|");
      // All 200 values are 100, which gives "**" in every I2 cell, put as one repeated run. The
      // expectation builds the same row item by item.
      textio::formatted_put_repeated_integer(100, 200);
      textio::formatted_line_end();
      textio::unit_close(kFileUnit);
    });
    EXPECT_TRUE(result.exited_with(0)) << result.describe();
    items asterisks = {12, "|"};
    for (int i = 0; i < 200; ++i) asterisks.emplace_back(100);
    // Three batched rows and then the repeated one, each checked against one-by-one output made
    // outside the child.
    EXPECT_EQ(test_support::read_file(dir / "out.txt"),
              expected + expected + expected + formatted_file(kRowLayout, asterisks));
  }
}

// The failures end the process; each runs in a child, after a formatted
// output on unit 6 so that the report's state lines are known.
struct failure_case {
  std::string name;
  std::function<void()> failing;
  std::string expected_error;
};

// These are the state lines the report prints after the formatted output on unit 6 that each child
// makes first.
constexpr std::string_view kStateAfterUnit6 = "apparent state: unit 6 (unnamed)\n";
constexpr std::string_view kLatelyFormatted = "lately writing sequential formatted external IO\n";

// The failing call must end the child by SIGABRT, with exactly the expected standard error.
// Standard output is sent away, along with the " 1" written first.
void expect_failures(const std::vector<failure_case>& cases) {
  for (const failure_case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    const test_support::child_result result = test_support::run_in_child(
        [&] {
          write_formatted(kStandardOutputUnit, "(I2)", {1});
          test_case.failing();
        },
        {}, test_support::child_options().with_stdout(test_support::output_sink::dev_null));
    EXPECT_TRUE(result.killed_by(SIGABRT)) << result.describe();
    EXPECT_EQ(result.err, test_case.expected_error);
  }
}

// 149 I2 fields and one skip. The case expects this to be refused as too complicated, with the
// whole text echoed and no state lines.
std::string layout_of_steps_301() {
  std::string text = "(";
  for (int i = 0; i < 149; ++i) text += "I2,";
  return text + "1X)";
}

// With a bad or unconnected unit, the report has no "last format" line. A layout that cannot be
// read is shown whole, and a readable one only through its closing parenthesis.
TEST(FormattedLineFailure, EndsTheRunWithTheReport) {
  test_support::temp_dir dir;
  const std::string unformatted_path = (dir / "unformatted.txt").string();
  const std::string too_complicated = layout_of_steps_301();
  expect_failures({
      {"unit number above 99", [] { textio::formatted_line_begin(100, "(I2)"); },
       "startio: illegal unit number\n" + std::string(kStateAfterUnit6) +
           std::string(kLatelyFormatted)},
      {"negative unit number", [] { textio::formatted_line_begin(-1, "(I2)"); },
       "startio: illegal unit number\n" + std::string(kStateAfterUnit6) +
           std::string(kLatelyFormatted)},
      {"unit not connected", [] { textio::formatted_line_begin(42, "(I2)"); },
       "sfe: unit not connected\n" + std::string(kStateAfterUnit6) + std::string(kLatelyFormatted)},
      {"layout that cannot be read: the whole text shown",
       [] { textio::formatted_line_begin(kStandardOutputUnit, "(I2,Q4"); },
       "startio: error in format\n" + std::string(kStateAfterUnit6) + "last format: (I2,Q4\n" +
           std::string(kLatelyFormatted)},
      {"layout without a field: shown through its parenthesis",
       [] { textio::formatted_line_begin(kStandardOutputUnit, "(3X) tail"); },
       "startio: error in format\n" + std::string(kStateAfterUnit6) + "last format: (3X)\n" +
           std::string(kLatelyFormatted)},
      {"unit that cannot be written: the layout through its parenthesis",
       [] { textio::formatted_line_begin(kStandardInputUnit, "(I2) and more"); },
       "write start: can't write file\napparent state: unit 5 (unnamed)\n"
       "last format: (I2)\n" +
           std::string(kLatelyFormatted)},
      {"more than 300 steps",
       [&] { textio::formatted_line_begin(kStandardOutputUnit, too_complicated); },
       "format too complicated:\n" + too_complicated + "\n"},
  });
}

TEST(FormattedLineFailure, OutputLeftOnTheUnitBeforeTheFailureIsKept) {
  // Lines emitted while under way reach the unit; the failure's close-all
  // writes them out.
  const test_support::child_result result = test_support::run_in_child([] {
    // With (I2), the second item meets the layout end, so " 1" is ended as a line and " 2" starts
    // the next. Beginning another line then fails as recursion, and only the ended line reaches
    // standard output.
    textio::formatted_line_begin(kStandardOutputUnit, "(I2)");
    put_items({1, 2});
    textio::formatted_line_begin(kStandardOutputUnit, "(I2)");
  });
  EXPECT_TRUE(result.killed_by(SIGABRT)) << result.describe();
  EXPECT_EQ(result.out, " 1\n");
  // Only the first line of the report is checked.
  EXPECT_EQ(result.err.substr(0, result.err.find('\n')),
            "I/O recursion: I/O started while already doing I/O");
}

}  // namespace
