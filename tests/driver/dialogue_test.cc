// The banner and the bye notice, as the free-form rules lay them out.
#include <gtest/gtest.h>

#include <string>

#include "driver/dialogue.h"
#include "support/program_run.h"
#include "support/unit_output.h"
#include "textio/textio.h"

namespace {

// A unit number apart from the standard units 0, 5 and 6, so the lines go to a file opened on it.
constexpr std::int32_t kFileUnit = 7;

template <typename Write>
std::string written_to_file(Write write) {
  return test_support::written_to_file(kFileUnit, write);
}

TEST(Dialogue, HeaderIsTenFreeFormLines) {
  EXPECT_EQ(written_to_file([](std::int32_t unit) { driver::print_header(unit); }),
            test_support::banner_and_prompt());
  // The test support's copy of the credit line must equal the driver's own constant.
  EXPECT_EQ(driver::kCreditLine, test_support::kCreditLine);
}

struct bye_case {
  std::int64_t count;  // after the increment
  const char* count_as_written;
  const char* notice_line_three;  // one or two output lines
};

TEST(Dialogue, ByeNoticeForEveryKindOfCount) {
  const std::string first_part =
      " You have entered an odd number of competitors, so I will create a schedule for\n";
  ASSERT_EQ(first_part.size(), 80u);  // 79 characters and the line end
  const std::string line_three = " Any competitor scheduled to play competitor number";
  const bye_case cases[] = {
      {6, "6", " in fact has a bye.\n"},
      {2, "2", " in fact has a bye.\n"},
      {0, "0", " in fact has a bye.\n"},
      {-2, "-2", " in fact has a bye.\n"},
      {10000, "10000", " in fact has a bye.\n"},
      {100000000, "100000000", "\n  in fact has a bye.\n"},
      {-10000000, "-10000000", "\n  in fact has a bye.\n"},
      {2147483648, "2147483648", "\n  in fact has a bye.\n"},
  };
  for (const bye_case& test_case : cases) {
    SCOPED_TRACE(test_case.count);
    // A blank free-form line comes first, then the three notice lines, with the count written
    // twice.
    const std::string expected = " \n" + first_part + " " + test_case.count_as_written +
                                 " competitors.\n" + line_three + " " + test_case.count_as_written +
                                 test_case.notice_line_three;
    // Line three is 51 characters plus a blank and the count; the item " in fact has a bye." (19)
    // fits only if the line stays under column 80. With 10000: 51+1+5+19 = 76, one line; with
    // 100000000: 51+1+9+19 = 80, so the channel breaks first.
    EXPECT_EQ(written_to_file(
                  [&](std::int32_t unit) { driver::print_bye_explanation(unit, test_case.count); }),
              expected);
  }
}

TEST(Dialogue, NoticeLineThreeLengths) {
  const struct {
    std::int64_t count;
    std::size_t length;
  } cases[] = {{6, 72}, {2, 72}, {0, 72}, {-2, 73}, {10000, 76}};
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.count);
    const std::string text = written_to_file(
        [&](std::int32_t unit) { driver::print_bye_explanation(unit, test_case.count); });
    // Searching back from size()-2 skips the final line end and finds the one before the last
    // line.
    const std::size_t last_line_start = text.rfind('\n', text.size() - 2) + 1;
    EXPECT_EQ(text.size() - 1 - last_line_start, test_case.length);
  }
}

}  // namespace
