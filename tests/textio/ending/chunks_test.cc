// The rule of the last line end, shared by a write to an output that may
// stall (which goes no further than its last whole line where it can) and by
// a failed flush (which keeps the whole lines that reached the file).
#include "textio/ending/chunks.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct line_end_case {
  std::string_view name;
  std::string data;
  std::size_t whole_lines;  // whole_lines_length
};

TEST(LastLineEnd, WholeLinesLength) {
  const std::vector<line_end_case> cases = {
      {"nothing", "", 0},
      {"no line end", "part of a line", 0},
      {"one whole line", "line\n", 5},
      {"a line and part of the next", "line\nnext", 5},
      {"two lines", "a\nb\n", 4},
      {"a line end alone", "\n", 1},
  };
  for (const line_end_case& c : cases) {
    EXPECT_EQ(textio::whole_lines_length(c.data.data(), c.data.size()), c.whole_lines) << c.name;
  }
}

// A terminal takes at most the atomic pipe write at once: the chunk ends at
// its last line end within that reach, or, where a line is longer than the
// reach, takes the whole reach; a file takes everything.
TEST(LastLineEnd, WritableChunkEndsOnTheLastLineEndInReach) {
  constexpr std::size_t kReach = PIPE_BUF;
  const std::string long_line(kReach + 100, 'x');
  const std::string lines = std::string(10, 'a') + "\n" + long_line;
  struct chunk_case {
    std::string_view name;
    const std::string& data;
    textio::output_kind kind;
    std::size_t expected;
  };
  const std::vector<chunk_case> cases = {
      {"terminal, a line end in reach", lines, textio::output_kind::terminal, 11},
      {"terminal, no line end in reach", long_line, textio::output_kind::terminal, kReach},
      {"plain file, no limit", long_line, textio::output_kind::plain, long_line.size()},
  };
  for (const chunk_case& c : cases) {
    EXPECT_EQ(textio::writable_chunk(-1, c.kind, c.data.data(), c.data.size()), c.expected)
        << c.name;
  }
}

}  // namespace
