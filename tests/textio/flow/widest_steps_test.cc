// Repeating text: write_repeating writes the text its image begins, byte
// for byte, whatever the period and the size, with the processor's widest
// steps and without them, and not a byte past the end.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "textio/flow/testing.h"
#include "textio/flow/widest_steps.h"

namespace {

// A text of `period` bytes, no two neighbours alike, so that a byte taken
// from the wrong place shows.
std::string one_period(std::size_t period) {
  std::string text;
  for (std::size_t at = 0; at < period; ++at) text += static_cast<char>('!' + at % 90);
  return text;
}

std::string repeated(const std::string& text, std::size_t times) {
  std::string all;
  for (std::size_t i = 0; i < times; ++i) all += text;
  return all;
}

// Restores the widest steps after each case, so that no other test runs
// without them.
class Repeating : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override { textio::testing::set_widest_steps(GetParam()); }
  void TearDown() override { textio::testing::set_widest_steps(true); }
};

// Periods each side of those the registers take (64 to 128), a matrix
// row's line of asterisks (73); sizes from none to past several steps of
// four stores, each a whole number of periods, from images of one period
// up to many.
TEST_P(Repeating, WritesTheTextAndNothingPastIt) {
  const std::size_t periods[] = {1, 7, 63, 64, 65, 73, 81, 100, 127, 128, 129, 200};
  const std::size_t repeats[] = {0, 1, 2, 3, 4, 5, 7, 9, 17, 112, 300};
  constexpr char kGuard = '\x7f';
  constexpr std::size_t kGuardBytes = 64;
  for (const std::size_t period : periods) {
    const std::string text = one_period(period);
    for (const std::size_t image_periods : {std::size_t{1}, std::size_t{2}, 8192 / period}) {
      const std::string image = repeated(text, image_periods);
      for (const std::size_t times : repeats) {
        SCOPED_TRACE("period " + std::to_string(period) + ", image of " +
                     std::to_string(image_periods) + ", " + std::to_string(times) + " times");
        const std::size_t size = times * period;
        std::string out(size + kGuardBytes, kGuard);
        textio::write_repeating(out.data(), image.data(), image.size(), period, size);
        EXPECT_EQ(out.substr(0, size), repeated(text, times));
        EXPECT_EQ(out.substr(size), std::string(kGuardBytes, kGuard));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, Repeating, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& steps) {
                           return steps.param ? "widest" : "copied";
                         });

}  // namespace
