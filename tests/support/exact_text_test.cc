// exact_text against the regular expressions of gtest's death tests: the
// whole text matches, nothing shorter, longer or otherwise different does.
#include "support/exact_text.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using test_support::exact_text;

// Every character special in a regular expression, over two lines.
constexpr std::string_view kText = "a.b*c+d?\n(e)[f]{1}^g$|h\\i\n";

[[noreturn]] void say_and_exit(std::string_view text) {
  const ssize_t written = ::write(2, text.data(), text.size());
  std::_Exit(written == static_cast<ssize_t>(text.size()) ? 3 : 4);
}

TEST(ExactText, MatchesTheWholeTextAndNothingElse) {
  EXPECT_EQ(exact_text("a.b\n"), "^a\\.b\n$");
  EXPECT_EXIT(say_and_exit(kText), testing::ExitedWithCode(3), exact_text(kText));
  EXPECT_EXIT(say_and_exit(""), testing::ExitedWithCode(3), exact_text(""));
}

// EXPECT_NONFATAL_FAILURE's statement may use no local variable.
std::string said;

TEST(ExactText, RefusesMoreOrLessOrADifferentCharacter) {
  const std::string text(kText);
  std::string with_other_dot = text;
  with_other_dot[1] = 'X';
  std::string with_star_repeated = text;
  with_star_repeated[3] = 'b';
  for (const std::string& other : {text + "\n", text.substr(0, text.size() - 1), "x" + text,
                                   with_other_dot, with_star_repeated}) {
    said = other;
    EXPECT_NONFATAL_FAILURE(
        EXPECT_EXIT(say_and_exit(said), testing::ExitedWithCode(3), exact_text(kText)),
        "died but not with expected error");
  }
}

}  // namespace
