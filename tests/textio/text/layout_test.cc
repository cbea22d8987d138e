// Reading layout texts into steps: what is read, how steps are counted
// against the limit, where a layout resumes, and what cannot be read.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "textio/text/layout.h"

namespace textio {

void PrintTo(layout_status status, std::ostream* out) {
  switch (status) {
    case layout_status::ok:
      *out << "ok";
      return;
    case layout_status::unreadable:
      *out << "unreadable";
      return;
    case layout_status::too_complicated:
      *out << "too_complicated";
      return;
    case layout_status::never_reaches_field:
      *out << "never_reaches_field";
      return;
  }
  *out << "layout_status " << static_cast<int>(status);
}

}  // namespace textio

namespace {

using textio::layout;
using textio::layout_status;
using textio::layout_step;
using textio::layout_step_kind;

std::string repeat_prefix(std::int32_t count) {
  return count == 1 ? std::string() : std::to_string(count);
}

// The stored steps in a compact spelling: fields and skips as written,
// "r(" for a group start, ")" for a group end, and "@i" for the layout end
// resuming at stored step i. Also checks that each group end leads back
// into its own group.
std::string describe(const layout& read) {
  std::string text;
  std::vector<std::int32_t> open_starts;
  for (std::int32_t i = 0; i < read.stored_steps; ++i) {
    const layout_step& step = read.steps[i];
    if (!text.empty()) text += ' ';
    switch (step.kind) {
      case layout_step_kind::integer_field:
        text += repeat_prefix(step.count) + "I" + std::to_string(step.width);
        break;
      case layout_step_kind::text_field:
        text += repeat_prefix(step.count) + "A" +
                (step.width == textio::kWidthOfItem ? "" : std::to_string(step.width));
        break;
      case layout_step_kind::skip:
        text += std::to_string(step.count) + "X";
        break;
      case layout_step_kind::group_start:
        EXPECT_EQ(step.depth, open_starts.size()) << "depth of step " << i;
        open_starts.push_back(i);
        text += repeat_prefix(step.count) + "(";
        break;
      case layout_step_kind::group_end:
        EXPECT_FALSE(open_starts.empty()) << "group end without start at " << i;
        if (!open_starts.empty()) {
          EXPECT_EQ(step.link, open_starts.back() + 1) << "group end at " << i;
          EXPECT_EQ(step.depth, open_starts.size() - 1) << "depth of step " << i;
          open_starts.pop_back();
        }
        text += ")";
        break;
      case layout_step_kind::layout_end:
        EXPECT_EQ(i, read.stored_steps - 1) << "layout end before the last step";
        text += "@" + std::to_string(step.link);
        break;
    }
  }
  return text;
}

struct readable_case {
  std::string text;
  std::string steps;  // describe() of the result
  std::int32_t counted_steps;
  std::size_t text_length;
};

void expect_readable(const std::vector<readable_case>& cases) {
  for (const readable_case& test_case : cases) {
    SCOPED_TRACE(test_case.text);
    layout read;
    ASSERT_EQ(textio::read_layout(test_case.text, read), layout_status::ok);
    EXPECT_EQ(describe(read), test_case.steps);
    EXPECT_EQ(read.counted_steps, test_case.counted_steps);
    EXPECT_EQ(read.text_length, test_case.text_length);
  }
}

TEST(Layout, ReadsStepsCountsAndResumePoints) {
  const std::vector<readable_case> cases = {
      // The three layouts of the matrix report.
      {"(A4,24(1X,I2))", "A4 24( 1X I2 ) @1", 10, 14},
      {"(A4,24(A3))", "A4 24( A3 ) @1", 9, 11},
      {"((I2,1X),A1,24(1X,I2))", "( I2 1X ) A1 24( 1X I2 ) @5", 16, 22},
      // No first-level group: resumes at the start.
      {"(I2)", "I2 @0", 4, 4},
      {"(3I2,X,A,2A5)", "3I2 1X A 2A5 @0", 9, 13},
      // The resume point is the last group opened at the first level, not
      // a deeper one opened after it.
      {"(I1,2(I2,3(I3)),I4)", "I1 2( I2 3( I3 ) ) I4 @1", 16, 19},
      {"(2(I1),(I2))", "2( I1 ) ( I2 ) @3", 12, 12},
      // A group without a field folds into one skip of all its columns.
      {"(I1,2(1X,3(2X)),2(I1))", "I1 14X 2( I1 ) @2", 17, 22},
      {"(2(3X),2(I1))", "6X 2( I1 ) @1", 11, 13},
      // Text after the closing parenthesis is not looked at.
      {"(I2)  trailing ) ( junk", "I2 @0", 4, 4},
      {"(I2))", "I2 @0", 4, 4},
      // The largest numbers that can be written.
      {"(2147483647I2147483647)", "2147483647I2147483647 @0", 4, 23},
  };
  expect_readable(cases);
}

TEST(Layout, BlanksAnywhereAndLowerCaseReadAsTheSameLayout) {
  const std::vector<readable_case> cases = {
      {"   (A4,24(1X,I2))", "A4 24( 1X I2 ) @1", 10, 17},
      {"( A 4 , 2 4 ( 1 X , I 2 ) )", "A4 24( 1X I2 ) @1", 10, 27},
      {"(a4,24(1x,i2))", "A4 24( 1X I2 ) @1", 10, 14},
      {" ( ( i2 , 1x ) , a1 , 2 4( 1x, i 2 ) ) ", "( I2 1X ) A1 24( 1X I2 ) @5", 16, 38},
      {"(1 2 i 1 0)", "12I10 @0", 4, 11},
  };
  expect_readable(cases);
}

struct refused_case {
  std::string text;
  layout_status expected;
};

TEST(Layout, RefusesWhatCannotBeReadOrWouldNeverReachAField) {
  const std::vector<refused_case> cases = {
      {"", layout_status::unreadable},
      {"   ", layout_status::unreadable},
      {"I2", layout_status::unreadable},
      {"x(I2)", layout_status::unreadable},
      {"(I2", layout_status::unreadable},
      {"(I2,", layout_status::unreadable},
      {"((I2)", layout_status::unreadable},
      {"(24(1X,I2)", layout_status::unreadable},
      {"()", layout_status::unreadable},
      {"(I2,())", layout_status::unreadable},
      {"(I)", layout_status::unreadable},
      {"(3I)", layout_status::unreadable},
      {"(I0)", layout_status::unreadable},
      {"(0I2)", layout_status::unreadable},
      {"(A0)", layout_status::unreadable},
      {"(0X,I2)", layout_status::unreadable},
      {"(I2147483648)", layout_status::unreadable},
      {"(99999999999I2)", layout_status::unreadable},
      {"(I2,)", layout_status::unreadable},
      {"(,I2)", layout_status::unreadable},
      {"(I2,,I2)", layout_status::unreadable},
      {"(I2 1X)", layout_status::unreadable},  // blanks ignored: I21 then X without a comma
      {"(2)", layout_status::unreadable},
      {"(F5)", layout_status::unreadable},
      {"('ab')", layout_status::unreadable},
      {"(I2/I2)", layout_status::unreadable},
      {"(A-1)", layout_status::unreadable},
      {"(I\t2)", layout_status::unreadable},
      {"(2X(I2))", layout_status::unreadable},
      {std::string("(I2\0)", 5), layout_status::unreadable},
      // A group of skips too wide for one count.
      {"(I1,2(2147483647X))", layout_status::unreadable},
      // Readable, but the walk could go round the layout without a field.
      {"(1X)", layout_status::never_reaches_field},
      {"(3(2X))", layout_status::never_reaches_field},
      {"(I2,2(1X))", layout_status::never_reaches_field},
      {"(2(I2),(1X))", layout_status::never_reaches_field},
  };
  for (const refused_case& test_case : cases) {
    SCOPED_TRACE(test_case.text);
    layout read;
    EXPECT_EQ(textio::read_layout(test_case.text, read), test_case.expected);
  }
}

// "(" + fields + skips + ")": 2 + 2 * fields + skips steps.
std::string layout_of(int fields, int skips) {
  std::string text = "(";
  for (int i = 0; i < fields; ++i) text += "I2,";
  for (int i = 0; i < skips; ++i) text += "1X,";
  text.back() = ')';
  return text;
}

// `levels` groups nested around one field: 1 + 3 * levels + 2 + 1 steps.
std::string nested_layout(int levels) {
  return "(" + std::string(static_cast<std::size_t>(levels), '(') + "I2" +
         std::string(static_cast<std::size_t>(levels), ')') + ")";
}

struct limit_case {
  std::string name;
  std::string text;
  layout_status expected;
  std::int32_t counted_steps;  // checked when read
};

TEST(Layout, AllowsThreeHundredStepsAndNoMore) {
  const std::vector<limit_case> cases = {
      {"149 fields", layout_of(149, 0), layout_status::ok, 300},
      {"149 fields and a skip", layout_of(149, 1), layout_status::too_complicated, 0},
      {"148 fields and two skips", layout_of(148, 2), layout_status::ok, 300},
      {"298 skips and a field", layout_of(1, 298), layout_status::too_complicated, 0},
      {"98 nested groups", nested_layout(98), layout_status::ok, 298},
      {"99 nested groups", nested_layout(99), layout_status::too_complicated, 0},
      // Too many steps is found while reading, before a later fault.
      {"too many, then unreadable", layout_of(150, 0) + "?", layout_status::too_complicated, 0},
      {"many open groups", std::string(200, '(') + "I2", layout_status::too_complicated, 0},
  };
  for (const limit_case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    layout read;
    ASSERT_EQ(textio::read_layout(test_case.text, read), test_case.expected);
    if (test_case.expected == layout_status::ok) {
      EXPECT_EQ(read.counted_steps, test_case.counted_steps);
      EXPECT_EQ(read.text_length, test_case.text.size());
    }
  }
}

TEST(Layout, DeepNestingRecordsEachLevel) {
  layout read;
  ASSERT_EQ(textio::read_layout(nested_layout(98), read), layout_status::ok);
  // 98 starts, the field, 98 ends, the layout end.
  ASSERT_EQ(read.stored_steps, 98 + 1 + 98 + 1);
  EXPECT_EQ(read.steps[97].depth, 97);
  EXPECT_EQ(read.steps[98].kind, layout_step_kind::integer_field);
  EXPECT_EQ(read.steps[99].link, 98);
  EXPECT_EQ(read.steps[read.stored_steps - 1].link, 0);
  describe(read);  // checks the links of every group end
}

}  // namespace
