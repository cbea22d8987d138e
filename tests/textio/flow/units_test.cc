// Connecting, writing and closing the report unit: the cut behind the last
// line, and what a refused write leaves in the file.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <string>

#include "support/child.h"
#include "support/temp_dir.h"
#include "textio/flow/units.h"
#include "textio/textio.h"

namespace {

constexpr std::int32_t kFileUnit = 7;

std::string numbered_lines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += " line " + std::to_string(i) + " of the report\n";
  return text;
}

void write_numbered_lines(int count) {
  for (int i = 0; i < count; ++i) {
    textio::free_line_begin(kFileUnit);
    textio::free_put_text("line");
    textio::free_put_integer(i);
    textio::free_put_text(" of the report");
    textio::free_line_end();
  }
}

// The file's content after a unit opened on `older` content takes `lines`
// numbered lines and is closed.
std::string file_after_writing(const std::string& older, int lines) {
  test_support::temp_dir dir;
  const std::string path = (dir / "kofa.txt").string();
  test_support::write_file(path, older);
  textio::unit_open(kFileUnit, path);
  write_numbered_lines(lines);
  textio::unit_close(kFileUnit);
  return test_support::read_file(path);
}

TEST(Units, OlderFileIsOverwrittenAndCutBehindTheNewLines) {
  EXPECT_EQ(file_after_writing(std::string(100000, 'x'), 10), numbered_lines(10));
  EXPECT_EQ(file_after_writing("old\n", 3), numbered_lines(3));
}

// Opening empties an older file for this run; a flush of the unit that
// has had no line then adds nothing.
TEST(Units, FlushOfAnUnwrittenUnitDoesNothing) {
  test_support::temp_dir dir;
  const std::string path = (dir / "kofa.txt").string();
  test_support::write_file(path, "an older report\n");
  textio::unit_open(kFileUnit, path);
  EXPECT_EQ(test_support::read_file(path), "");
  textio::unit_flush(kFileUnit);
  textio::unit_close(kFileUnit);
  EXPECT_EQ(test_support::read_file(path), "");
}

// A file that may grow no further than a limit refuses the rest of the
// lines: the run ends with the report, and the file keeps only the whole
// lines that reached it, with nothing of the older content behind them.
TEST(Units, RefusedWriteLeavesOnlyWholeLines) {
  constexpr rlim_t kFileSizeLimit = 5000;
  constexpr int kLines = 400;  // well beyond the limit
  test_support::temp_dir dir;
  const std::string path = (dir / "kofa.txt").string();
  test_support::write_file(path, std::string(20000, 'x'));
  const auto result = test_support::run_in_child(
      [&path] {
        const rlimit limit{kFileSizeLimit, kFileSizeLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
        textio::channels_start();
        textio::unit_open(kFileUnit, path);
        write_numbered_lines(kLines);
        textio::unit_close(kFileUnit);
      },
      {}, test_support::child_options{}.with_signal(SIGXFSZ, test_support::disposition::ignored));
  EXPECT_TRUE(result.killed_by(SIGABRT)) << result.describe();
  EXPECT_EQ(result.err,
            "close: File too large\n"
            "apparent state: unit 7 named " +
                path +
                "\n"
                "last format: list io\n"
                "lately writing direct formatted external IO\n");
  const std::string all_lines = numbered_lines(kLines);
  const std::string expected = all_lines.substr(0, all_lines.rfind('\n', kFileSizeLimit - 1) + 1);
  EXPECT_EQ(test_support::read_file(path), expected);
}

}  // namespace

namespace {

TEST(Units, LineOnAClosedUnitIsRefused) {
  test_support::temp_dir dir;
  const std::string path = (dir / "kofa.txt").string();
  const auto result = test_support::run_in_child([&path] {
    textio::channels_start();
    textio::unit_open(kFileUnit, path);
    write_numbered_lines(1);
    textio::unit_close(kFileUnit);
    write_numbered_lines(1);
  });
  EXPECT_TRUE(result.killed_by(SIGABRT)) << result.describe();
  EXPECT_EQ(result.err,
            "list output start: can't write file\n"
            "apparent state: unit 7 (unnamed)\n"
            "last format: list io\n"
            "lately writing direct formatted external IO\n");
  EXPECT_EQ(test_support::read_file(path), numbered_lines(1));
}

}  // namespace
