// A regular expression that matches exactly one literal text, for gtest's
// EXPECT_EXIT and EXPECT_DEATH, which match standard error against a regular
// expression anywhere in it: a test that knows the whole message wants it
// whole, with nothing before or after it.
#pragma once

#include <string>
#include <string_view>

namespace test_support {

// `text` with every character that is special in a POSIX extended regular
// expression escaped, between anchors for the start and the end of the
// whole text (line ends in `text` match themselves).
inline std::string exact_text(std::string_view text) {
  std::string regex = "^";
  for (const char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) regex += '\\';
    regex += c;
  }
  return regex + "$";
}

}  // namespace test_support
