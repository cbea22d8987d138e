// What a descriptor is found to hold: a file this run wrote from its first
// byte, or one another process emptied behind its back.
#include "textio/ending/descriptors.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace {

// A file this run wrote from its first byte holds exactly its bytes; one
// another process wrote into is longer, one emptied meanwhile is shorter,
// or (the run's next bytes at its own offset) begins with a hole, of many
// blocks or of less than one, which reads as NUL bytes whether or not the
// file system tells holes. The check leaves the file offset where the next
// write goes on from.
TEST(HoldsExactly, TellsAFileCutShortFromOneWrittenWhole) {
  constexpr off_t kHoleBytes = off_t{1} << 20;  // many blocks on any file system
  constexpr off_t kShortHoleBytes = 238;        // a banner's worth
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
      {"longer than written", 0, static_cast<std::int64_t>(lines.size()) - 1, false},
      {"a hole in front", kHoleBytes, kHoleBytes + static_cast<std::int64_t>(lines.size()), false},
      {"a hole of less than a block in front", kShortHoleBytes,
       kShortHoleBytes + static_cast<std::int64_t>(lines.size()), false},
  };
  for (const held_case& c : cases) {
    test_support::temp_dir dir;
    const std::string path = (dir / "kofa.txt").string();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << c.name;
    ASSERT_EQ(::pwrite(fd, lines.data(), lines.size(), c.written_at),
              static_cast<ssize_t>(lines.size()));
    ASSERT_EQ(::lseek(fd, 3, SEEK_SET), 3);
    EXPECT_EQ(textio::holds_exactly(fd, c.published), c.holds) << c.name;
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 3) << c.name;
    ::close(fd);
  }
}

}  // namespace
