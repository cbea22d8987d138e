// The rule of the last line end, shared by a write to an output that may
// stall (which goes no further than its last whole line where it can) and by
// a failed flush (which keeps the whole lines that reached the file).
#include "textio/ending/posix_io.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <iostream>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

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

// Whether the file `fd`, which begins with a hole, is seen to.
bool tells_holes(int fd) {
#if defined(SEEK_DATA)
  return ::lseek(fd, 0, SEEK_DATA) > 0;
#else
  static_cast<void>(fd);
  return false;
#endif
}

// A file this run wrote from its first byte holds exactly its bytes; one
// emptied by another process meanwhile is shorter, or (the run's next bytes
// at its own offset) begins with a hole. The check leaves the file offset
// where the next write goes on from.
TEST(HoldsExactly, TellsAFileCutShortFromOneWrittenWhole) {
  constexpr off_t kHoleBytes = off_t{1} << 20;  // many blocks on any file system
  const std::string lines = "line\n";
  struct held_case {
    std::string_view name;
    off_t written_at;        // where the run's lines landed
    std::int64_t published;  // what the run says it wrote
    bool holds;
  };
  const std::vector<held_case> cases = {
      {"written whole", 0, static_cast<std::int64_t>(lines.size()), true},
      {"shorter than written", 0, static_cast<std::int64_t>(lines.size()) + 1, false},
      {"a hole in front", kHoleBytes, kHoleBytes + static_cast<std::int64_t>(lines.size()), false},
  };
  for (const held_case& c : cases) {
    test_support::temp_dir dir;
    const std::string path = (dir / "kofa.txt").string();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << c.name;
    ASSERT_EQ(::pwrite(fd, lines.data(), lines.size(), c.written_at),
              static_cast<ssize_t>(lines.size()));
    // Where holes cannot be told, a hole in front passes for data.
    if (c.written_at > 0 && !tells_holes(fd)) {
      ::close(fd);
      std::cout << c.name << ": skipped, the temporary folder's file system tells no holes\n";
      continue;
    }
    ASSERT_EQ(::lseek(fd, 3, SEEK_SET), 3);
    EXPECT_EQ(textio::holds_exactly(fd, c.published), c.holds) << c.name;
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 3) << c.name;
    ::close(fd);
  }
}

}  // namespace
