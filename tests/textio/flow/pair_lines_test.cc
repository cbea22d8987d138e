// Pair lines: the lines free_pair_lines writes whole are byte for byte
// those of the items one by one, whatever the numbers, the text between
// them and the buffer's size; and an ending still finds whole lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/temp_dir.h"
#include "support/unit_output.h"
#include "textio/flow/testing.h"
#include "textio/textio.h"

namespace {

constexpr std::int32_t kFileUnit = 7;
constexpr std::int32_t kMostNegative = -2147483647 - 1;

struct number_pair {
  std::int32_t first;
  std::int32_t second;
};
using pair_list = std::vector<number_pair>;

struct pair_batch {
  std::string between;
  pair_list pairs;
};

void write_by_items(const std::vector<pair_batch>& batches) {
  for (const pair_batch& batch : batches) {
    for (const number_pair& pair : batch.pairs) {
      textio::free_line_begin(kFileUnit);
      textio::free_put_integer(pair.first);
      textio::free_put_text(batch.between);
      textio::free_put_integer(pair.second);
      textio::free_line_end();
    }
  }
}

void put_pairs(std::int32_t unit, const pair_list& pairs, std::string_view between) {
  textio::free_pair_lines(unit, between, [&](auto& put) {
    for (const number_pair& pair : pairs) put(pair.first, pair.second);
  });
}

void write_as_pair_lines(const std::vector<pair_batch>& batches) {
  for (const pair_batch& batch : batches) put_pairs(kFileUnit, batch.pairs, batch.between);
}

// How runs of pair lines are written: with the processor's widest steps
// where it has them (the program's way), or line by line.
enum class steps { widest, line_by_line };

// What `write` leaves in a fresh file, written in a child whose output
// buffers have `buffer_bytes` (0: the usual size).
template <typename Write>
std::string file_of(std::size_t buffer_bytes, Write write, steps taken = steps::widest) {
  test_support::temp_dir dir;
  const std::string path = (dir / "out.txt").string();
  const test_support::child_result result = test_support::run_in_child([&] {
    textio::testing::set_output_buffer_bytes(buffer_bytes);
    textio::testing::set_widest_steps(taken == steps::widest);
    textio::unit_open(kFileUnit, path);
    write();
    textio::unit_close(kFileUnit);
  });
  EXPECT_TRUE(result.exited_with(0)) << result.describe();
  return test_support::read_file(dir / "out.txt");
}

// Every digit count on both sides, and each at the edges of the numbers
// that have ready-made pieces.
pair_list small_pairs() {
  const std::int32_t values[] = {0, 1, 9, 10, 99, 100, 127, 128, 255, 256, 999, 1000, 9998, 9999};
  pair_list pairs;
  for (std::int32_t first : values) {
    for (std::int32_t second : values) pairs.push_back({first, second});
  }
  return pairs;
}

// Small pairs with large and negative numbers among them.
pair_list mixed_pairs() {
  return {{1, 2},  {3, 10000},  {10000, 4},          {5, 6},   {99999, 7},    {8, 2147483647},
          {-1, 9}, {10, -9999}, {kMostNegative, 11}, {12, 13}, {9999, 10001}, {14, 15}};
}

// The pairs of a round of a large schedule: enough lines to cross the
// usual buffer's end several times.
pair_list many_pairs() {
  pair_list pairs;
  for (std::int32_t i = 1; i <= 60000; ++i) pairs.push_back({i % 10001, (70000 - i) % 10001});
  return pairs;
}

std::string text_of(std::size_t length) { return std::string(length, 't'); }

struct pair_case {
  std::string name;
  std::vector<pair_batch> batches;
};

std::vector<pair_case> pair_cases() {
  return {
      {"the usual text", {{" v", small_pairs()}}},
      {"large and negative numbers", {{" v", mixed_pairs()}}},
      {"empty text", {{"", small_pairs()}}},
      {"longest text with an 8-byte front", {{"abc", small_pairs()}}},
      {"shortest text with a longer front", {{"abcd", small_pairs()}}},
      {"longest text written whole", {{text_of(8), small_pairs()}}},
      {"shortest text written by items", {{text_of(9), small_pairs()}}},
      // " 9999" and 74 characters reach column 79: the second number breaks.
      {"text after which the second number breaks", {{text_of(74), small_pairs()}}},
      // " 9999" and 75 characters reach column 80: the text itself breaks.
      {"text that breaks after a long first number", {{text_of(75), small_pairs()}}},
      {"text changing from batch to batch",
       {{" v", small_pairs()}, {"abc", mixed_pairs()}, {" v", small_pairs()}, {"", {}}}},
      {"many lines", {{" v", many_pairs()}}},
  };
}

TEST(PairLines, SameBytesAsTheItemsOneByOne) {
  for (const pair_case& test_case : pair_cases()) {
    SCOPED_TRACE(test_case.name);
    const std::string expected = file_of(0, [&] { write_by_items(test_case.batches); });
    EXPECT_EQ(file_of(0, [&] { write_as_pair_lines(test_case.batches); }), expected);
  }
}

TEST(PairLines, SameBytesAtTheBufferEdges) {
  const std::vector<pair_batch> batches = {
      {" v", small_pairs()}, {" v", mixed_pairs()}, {text_of(8), small_pairs()}};
  const std::string expected = file_of(0, [&] { write_by_items(batches); });
  // Below, at and just above the room a line written whole needs, and a
  // few lines' worth.
  for (std::size_t buffer_bytes : {1u, 2u, 16u, 23u, 24u, 25u, 31u, 32u, 33u, 81u, 1000u}) {
    SCOPED_TRACE("buffer of " + std::to_string(buffer_bytes) + " bytes");
    EXPECT_EQ(file_of(buffer_bytes, [&] { write_as_pair_lines(batches); }), expected);
  }
}

TEST(PairLines, TheFirstLineOnAUnitMakesItWritable) {
  // No line has gone to the unit before: the first pair line takes the
  // general way and connects the buffer, the rest follow written whole.
  const pair_list pairs = small_pairs();
  EXPECT_EQ(file_of(0, [&] { put_pairs(kFileUnit, pairs, " v"); }), file_of(0, [&] {
              write_by_items({{" v", pairs}});
            }));
}

TEST(PairLines, SignalEndingFindsEveryLineOfTheBatch) {
  const pair_list pairs = small_pairs();
  const test_support::ended_output ended = test_support::written_before_termination(
      kFileUnit, 1000, [&](std::int32_t unit) { put_pairs(unit, pairs, " v"); });
  EXPECT_TRUE(ended.result.exited_with(1)) << ended.result.describe();
  EXPECT_EQ(ended.result.err, "Killed\n");
  std::string expected;
  for (const number_pair& pair : pairs) {
    expected += " " + std::to_string(pair.first) + " v " + std::to_string(pair.second) + "\n";
  }
  EXPECT_EQ(ended.file, expected);
}

}  // namespace

namespace {

struct pair_run {
  std::int32_t first;
  std::int32_t last;
  std::int32_t sum;
};

// Runs of fixed sum across every digit boundary of either number, at and
// past the numbers with ready-made pieces, of one line and none, with
// negative numbers and sums at the ends of the 32-bit range.
const std::vector<pair_run> kRuns = {
    {1, 9, 10},
    {1, 9, 19},
    {5, 15, 20},
    {1, 60, 120},
    {90, 110, 200},
    {1, 499, 1000},
    {990, 1010, 2010},
    {1, 4999, 10000},
    {9990, 9999, 19998},
    {9995, 10005, 20000},
    {3, 3, 10003},
    {7, 6, 13},
    {-5, 5, 0},
    {0, 3, 3},
    {-3, 3, kMostNegative + 5},
    {2147483640, 2147483647, 2147483647},
};

void write_runs_by_items(const std::vector<pair_run>& runs, std::string_view between) {
  for (const pair_run& run : runs) {
    for (std::int64_t i = run.first; i <= run.last; ++i) {
      textio::free_line_begin(kFileUnit);
      textio::free_put_integer(i);
      textio::free_put_text(between);
      textio::free_put_integer(std::int64_t{run.sum} - i);
      textio::free_line_end();
    }
  }
}

void write_runs(const std::vector<pair_run>& runs, std::string_view between) {
  textio::free_pair_lines(kFileUnit, between, [&](auto& put) {
    for (const pair_run& run : runs) put.run(run.first, run.last, run.sum);
  });
}

// Texts whose lines all fit one 16-byte register (" v", ""), some of
// whose lines do and some not (" versus ": up to 19 bytes), and lines that
// are too long for the ready-made pieces (" against "); each written both
// ways a run can go. (The widest steps put eight lines in two 64-byte
// stores; the buffers of 40 and 100 bytes end inside such a step.)
TEST(PairLines, RunsOfAFixedSumMatchTheItemsOneByOne) {
  for (std::string_view between : {" v", "", " vs ", " versus ", " against "}) {
    const std::string expected = file_of(0, [&] { write_runs_by_items(kRuns, between); });
    for (steps taken : {steps::widest, steps::line_by_line}) {
      for (std::size_t buffer_bytes : {0u, 1u, 16u, 40u, 100u, 1000u}) {
        SCOPED_TRACE("text \"" + std::string(between) + "\", buffer of " +
                     std::to_string(buffer_bytes) + " bytes, " +
                     (taken == steps::widest ? "widest steps" : "line by line"));
        const auto write = [&] { write_runs(kRuns, between); };
        EXPECT_EQ(file_of(buffer_bytes, write, taken), expected);
      }
    }
  }
}

// Every length of the text between that lines written whole can have,
// across every digit count of both numbers: each length of a line's front
// and back that a step of eight lines lays out its own way (texts of up to
// three bytes; the longer ones go line by line whatever the processor).
TEST(PairLines, RunsWithEveryShortTextMatchTheItemsOneByOne) {
  for (std::size_t length = 0; length <= 8; ++length) {
    const std::string between = text_of(length);
    const std::string expected = file_of(0, [&] { write_runs_by_items(kRuns, between); });
    for (steps taken : {steps::widest, steps::line_by_line}) {
      SCOPED_TRACE("text of " + std::to_string(length) + " bytes, " +
                   (taken == steps::widest ? "widest steps" : "line by line"));
      const auto write = [&] { write_runs(kRuns, between); };
      EXPECT_EQ(file_of(0, write, taken), expected);
    }
  }
}

}  // namespace

namespace {

// Each case in a child of its own, so that the pieces start from none: the
// first run crosses the numbers with pieces made so far while both of its
// numbers are still small, and a second text of the same length must get
// pieces of its own.
TEST(PairLines, GeneralCasesMatchTheItemsOneByOne) {
  struct general_case {
    std::string name;
    std::vector<std::string_view> texts;  // each writes the runs in turn
    std::vector<pair_run> runs;
  };
  const std::vector<general_case> cases = {
      {"a run beyond the pieces made so far", {" v"}, {{60, 130, 187}}},
      {"a run beyond them from the first line", {" v"}, {{100, 140, 227}, {120, 260, 380}}},
      {"a second text of the same length", {" v", "vs", " v"}, {{1, 30, 31}}},
      {"second texts of the same length, ends alike", {"ab", "cb", "ac"}, {{5, 15, 20}}},
      {"first number crossing from 999 to 1000", {" v"}, {{990, 1010, 2010}}},
      {"second number crossing from 1000 to 999", {" v"}, {{990, 1010, 1999}}},
      {"both crossing", {" v"}, {{995, 1005, 2000}}},
  };
  for (const general_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string expected = file_of(0, [&] {
      for (std::string_view between : c.texts) write_runs_by_items(c.runs, between);
    });
    EXPECT_EQ(file_of(0,
                      [&] {
                        for (std::string_view between : c.texts) write_runs(c.runs, between);
                      }),
              expected);
  }
}

}  // namespace
