// The line in progress at the edges of its output buffer: lines that cross
// the buffer's end, lines longer than the whole buffer (moved to the spare
// store, which grows), and the same bytes whatever the buffer's size.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <cstdint>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/sanitizers.h"
#include "support/temp_dir.h"
#include "support/unit_output.h"
#include "textio/flow/testing.h"
#include "textio/textio.h"

namespace {

constexpr std::int32_t kFileUnit = 7;

// Text items whose lines cross a small buffer's end at every offset, fill
// it exactly, outgrow it, and outgrow the spare store's first sizes (400,
// then 1024 and 2048).
std::vector<std::size_t> sample_text_lengths() {
  std::vector<std::size_t> lengths;
  for (std::size_t length = 0; length <= 40; ++length) lengths.push_back(length);
  for (std::size_t length : {63u, 64u, 65u, 399u, 400u, 401u, 1023u, 1024u, 1500u, 5000u}) {
    lengths.push_back(length);
  }
  return lengths;
}

std::string text_of(std::size_t length) {
  std::string text(length, 'x');
  for (std::size_t i = 0; i < length; i += 10) text[i] = static_cast<char>('0' + i / 10 % 10);
  return text;
}

constexpr std::int32_t kFormattedItems = 100;
constexpr std::string_view kRowLayout = "(24(1X,I2))";

void write_sample(std::int32_t unit) {
  for (std::size_t length : sample_text_lengths()) {
    textio::free_line_begin(unit);
    textio::free_put_text(text_of(length));
    textio::free_line_end();
  }
  std::vector<std::int32_t> values;
  for (std::int32_t i = 0; i < kFormattedItems; ++i) values.push_back(i * 7 % 100);
  textio::formatted_line_begin(unit, kRowLayout);
  textio::formatted_put_integers(values.data(), values.size());
  textio::formatted_line_end();
}

// The sample as the line rules lay it out, written out plainly.
std::string expected_sample() {
  std::string text;
  for (std::size_t length : sample_text_lengths()) text += " " + text_of(length) + "\n";
  for (std::int32_t i = 0; i < kFormattedItems; ++i) {
    const std::int32_t value = i * 7 % 100;
    text += value < 10 ? "  " : " ";
    text += std::to_string(value);
    if (i % 24 == 23 || i == kFormattedItems - 1) text += "\n";
  }
  return text;
}

// Writes the sample to a file in a child whose output buffers have
// `buffer_bytes` (0: the usual size) and returns the file.
std::string sample_with_buffer_of(std::size_t buffer_bytes) {
  test_support::temp_dir dir;
  const std::string path = (dir / "out.txt").string();
  const test_support::child_result result = test_support::run_in_child([&] {
    textio::testing::set_output_buffer_bytes(buffer_bytes);
    textio::unit_open(kFileUnit, path);
    write_sample(kFileUnit);
    textio::unit_close(kFileUnit);
  });
  EXPECT_TRUE(result.exited_with(0)) << result.describe();
  return test_support::read_file(dir / "out.txt");
}

TEST(LineInProgress, SameBytesWhateverTheBufferSize) {
  const std::string expected = expected_sample();
  for (std::size_t buffer_bytes : {0u, 1u, 2u, 16u, 17u, 81u, 1000u}) {
    SCOPED_TRACE("buffer of " + std::to_string(buffer_bytes) + " bytes");
    EXPECT_EQ(sample_with_buffer_of(buffer_bytes), expected);
  }
}

TEST(LineInProgress, SignalEndingWritesOnlyWholeLinesWithATinyBuffer) {
  // A line that crosses the buffer's end pushes the published lines out
  // first; an ending then must still find only whole lines.
  const test_support::ended_output ended =
      test_support::written_before_termination(kFileUnit, 16, [](std::int32_t unit) {
        for (int line = 0; line < 20; ++line) {
          textio::free_line_begin(unit);
          textio::free_put_text("line of eleven");
          textio::free_line_end();
        }
      });
  EXPECT_TRUE(ended.result.exited_with(1)) << ended.result.describe();
  EXPECT_EQ(ended.result.err, "Killed\n");
  std::string expected;
  for (int line = 0; line < 20; ++line) expected += " line of eleven\n";
  EXPECT_EQ(ended.file, expected);
}

}  // namespace

namespace {

// Without memory for an output's buffer every line would become a system
// call of its own: the run ends with the failure report instead. With
// standard error the report file itself (`2> kofa.txt`), that report goes
// into the very unit that has no buffer, and is written straight through.
struct buffer_failure_case {
  const char* name;
  std::int32_t unit;
  bool error_into_report;  // standard error is the report file
};

TEST(LineInProgress, BufferThatCannotBeHadEndsTheRunWithAFailure) {
  if (test_support::kAddressSanitizer) {
    GTEST_SKIP() << "the address sanitizer ends the process itself on a failed allocation";
  }
  constexpr unsigned long long kAddressSpace = 256ULL << 20;
  constexpr std::size_t kLargerBuffer = std::size_t{1} << 30;
  const buffer_failure_case cases[] = {
      {"the console, standard error apart", 6, false},
      {"the report file, standard error in it", kFileUnit, true},
  };
  for (const buffer_failure_case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::temp_dir dir;
    const std::string path = (dir / "kofa.txt").string();
    const test_support::child_result result = test_support::run_in_child(
        [&] {
          if (c.error_into_report) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) ::_exit(125);
            ::close(fd);
          }
          textio::run_start();
          textio::testing::set_output_buffer_bytes(kLargerBuffer);
          if (c.unit == kFileUnit) textio::unit_open(kFileUnit, path);
          textio::free_text_line(c.unit, "never written");
        },
        {}, test_support::child_options{}.with_limit(RLIMIT_AS, kAddressSpace));
    EXPECT_TRUE(result.killed_by(SIGABRT)) << result.describe();
    const std::string unit_state = c.unit == kFileUnit
                                       ? "apparent state: unit 7 named " + path + "\n"
                                       : "apparent state: unit 6 (unnamed)\n";
    EXPECT_EQ(c.error_into_report ? test_support::read_file(path) : result.err,
              "malloc failure: out of free space\n" + unit_state +
                  "last format: list io\n"
                  "lately writing direct formatted external IO\n");
    EXPECT_EQ(result.out, "");
  }
}

}  // namespace
