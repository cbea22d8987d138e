// Hostile input, end to end: every prefix of valid entries (the input ending
// at every point), NUL bytes and bytes above 127, lines of megabytes,
// seeded random bytes, and standard inputs that cannot be read. Every run
// must end in one of the documented ways: status 0 with the whole output
// for the count read on the console and in kofa.txt, status 1 for a count
// above capacity, or a count-entry failure report and an abort, with
// kofa.txt holding exactly the banner.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/fault_checks.h"
#include "e2e/reference_schedule.h"
#include "support/program_run.h"

namespace test_support {
namespace {

using fault_checks::count_entry_report;
using fault_checks::fault_run;
using fault_checks::kBadRepetition;
using fault_checks::kCountEntryFailures;
using fault_checks::kEndOfFile;
using fault_checks::kExponentField;
using fault_checks::kInvalidInteger;
using fault_checks::kInvalidNumber;
using fault_checks::refusal;
using reference_schedule::bye_notice;
using reference_schedule::dialogue;
using reference_schedule::first_difference;
using reference_schedule::program_output;

constexpr std::int32_t kOutOfRange = INT32_MIN;

// ---- Expected endings ----

// How a run with a given input must end: the count read, or the first line
// of the failure report.
struct ending {
  bool reads_value = false;
  std::int32_t value = 0;
  std::string_view failure;
};

ending reads(std::int32_t value) { return {true, value, {}}; }
ending fails(std::string_view first_line) { return {false, 0, first_line}; }

const ending kEof = fails(kEndOfFile);
const ending kNumber = fails(kInvalidNumber);
const ending kRepetition = fails(kBadRepetition);
const ending kExponent = fails(kExponentField);
const ending kInteger = fails(kInvalidInteger);

void expect_same_text(std::string_view what, const std::string& actual,
                      const std::string& expected) {
  EXPECT_TRUE(actual == expected) << what << ": " << first_difference(actual, expected);
}

void expect_value_read(const program_result& result, std::int32_t value) {
  const std::string expected = program_output(value);
  EXPECT_TRUE(result.exited_with(0)) << result.describe();
  EXPECT_EQ(result.err, "");
  expect_same_text("standard output", result.out, expected);
  EXPECT_EQ(result.report_file.kind, file_kind::regular);
  expect_same_text("kofa.txt", result.report_file.bytes, expected);
}

void expect_failure_report(const program_result& result, std::string_view first_line) {
  EXPECT_TRUE(result.killed_by(SIGABRT)) << result.describe();
  EXPECT_EQ(result.err, count_entry_report(first_line));
  EXPECT_EQ(result.out, banner_and_prompt());
  EXPECT_TRUE(result.report_file.is_regular_with(banner_and_prompt())) << result.describe();
}

void expect_ending(const program_result& result, const ending& expected) {
  if (expected.reads_value) {
    expect_value_read(result, expected.value);
  } else {
    expect_failure_report(result, expected.failure);
  }
}

program_result run_with_input(std::string input, input_source source = input_source::file) {
  return run_program(fault_run().with_stdin(std::move(input)).with_stdin_from(source));
}

// ---- Every prefix of valid entries ----

struct prefix_case {
  std::string entry;
  // The ending for each prefix, from the empty one to the whole entry.
  std::vector<ending> endings;
};

std::vector<prefix_case> prefix_cases() {
  return {
      {"12\n", {kEof, reads(1), reads(12), reads(12)}},
      {"  +007*12+1x\n",
       {kEof, kEof, kEof, kNumber, reads(0), reads(0), reads(7), kNumber, reads(1), reads(12),
        kExponent, reads(120), reads(120), reads(120)}},
      {"  +007*12e+1x\n",
       {kEof, kEof, kEof, kNumber, reads(0), reads(0), reads(7), kNumber, reads(1), reads(12),
        kInteger, kInteger, kInteger, kInteger, kInteger}},
      {"\t-3*5,\n",
       {kEof, kEof, kNumber, reads(-3), kRepetition, kRepetition, kRepetition, kRepetition}},
      {"\n 15-1/\n",
       {kEof, kEof, kEof, reads(1), reads(15), kExponent, reads(1), reads(1), reads(1)}},
      {"3* ,\n", {kEof, reads(3), kNumber, reads(0), reads(0), reads(0)}},
      {"-0.5\n", {kEof, kNumber, reads(0), kInteger, kInteger, kInteger}},
  };
}

void expect_every_prefix_ends_as_documented(input_source source) {
  for (const prefix_case& c : prefix_cases()) {
    ASSERT_EQ(c.endings.size(), c.entry.size() + 1) << printable_bytes(c.entry);
    for (std::size_t length = 0; length <= c.entry.size(); ++length) {
      const std::string input = c.entry.substr(0, length);
      SCOPED_TRACE("input \"" + printable_bytes(input) + "\"");
      expect_ending(run_with_input(input, source), c.endings[length]);
    }
  }
}

TEST(HostileInput, EveryPrefixOfAnEntryEndsAsDocumentedFromAFile) {
  expect_every_prefix_ends_as_documented(input_source::file);
}

TEST(HostileInput, EveryPrefixOfAnEntryEndsAsDocumentedFromAPipe) {
  expect_every_prefix_ends_as_documented(input_source::pipe);
}

// ---- NUL bytes and bytes above 127 ----

struct input_case {
  std::string input;
  ending expected;
};

TEST(HostileInput, NulBytesAndBytesAbove127AreNoPartOfANumber) {
  using namespace std::string_literals;
  const std::vector<input_case> cases = {
      {"\0"s, kNumber},           {"\0\n6\n"s, kNumber},
      {"6\0\n"s, reads(6)},       {"6\0e\n"s, reads(6)},
      {"6e\0\n"s, kInteger},      {"+\0\n"s, kNumber},
      {"1*\0\n"s, kNumber},       {"6\x80", reads(6)},
      {"6\xc3\xa9\n", reads(6)},  {"1\x80"s + "2\n", reads(1)},
      {"\xff"s + "6\n", kNumber}, {"-\xe9\n", kNumber},
      {"3*\xa0\n", kNumber},      {"\xa0"s + "5\n", kNumber},
      {"\x85"s + "5\n", kNumber},
  };
  for (const input_case& c : cases) {
    SCOPED_TRACE("input \"" + printable_bytes(c.input) + "\"");
    expect_ending(run_with_input(c.input), c.expected);
  }
}

// ---- Lines of megabytes ----

constexpr std::size_t kLongLine = std::size_t{4} << 20;

std::string repeated(char c) { return std::string(kLongLine, c); }

TEST(HostileInput, LinesOfMegabytesEndAsDocumented) {
  const std::string zeros = repeated('0');
  const std::vector<input_case> cases = {
      {repeated(' ') + "6\n", reads(6)},
      {repeated(' '), kEof},
      {repeated('\n') + "4", reads(4)},
      {repeated('\t') + "\r\n", kNumber},
      {"6" + repeated('x'), reads(6)},
      {"6" + repeated(' ') + "7\n", reads(6)},
      {repeated('x') + "\n6\n", kNumber},
      {zeros + "8\n", reads(8)},
      {repeated('1') + "\n", reads(kOutOfRange)},
      {"1" + zeros + "-" + std::to_string(kLongLine) + "\n", reads(1)},
      {"5+" + zeros + "1\n", reads(50)},
      {"  " + zeros + "*5\n", kRepetition},
      {"+" + repeated(' ') + "6\n", kNumber},
      {repeated('\0'), kNumber},
      {repeated('\x80') + "5\n", kNumber},
  };
  for (const input_case& c : cases) {
    SCOPED_TRACE("input \"" + printable_bytes(c.input, 40) + "\"");
    expect_ending(run_with_input(c.input), c.expected);
  }
}

// ---- Seeded random bytes ----

constexpr std::uint32_t kSeed = 7071;
constexpr int kRandomInputs = 60;
constexpr std::size_t kLongestRandomInput = 24;
// Random inputs keep at most this many digits, each a 0 or a 1: whatever
// the signs and exponents around them, a count read is at most 111 or out
// of range, so every run stays short and its output can be checked against
// the reference.
constexpr int kMostRandomDigits = 3;
constexpr std::int32_t kLargestRandomCount = 111;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits become their parity; those beyond kMostRandomDigits become 'x'.
std::string with_few_small_digits(std::string input) {
  int digits = 0;
  for (char& c : input) {
    if (!is_digit(c)) continue;
    c = ++digits > kMostRandomDigits ? 'x' : static_cast<char>('0' + (c - '0') % 2);
  }
  return input;
}

std::string random_bytes(std::mt19937& random) {
  std::uniform_int_distribution<std::size_t> length(0, kLongestRandomInput);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string input(length(random), '\0');
  for (char& c : input) c = static_cast<char>(byte(random));
  return with_few_small_digits(std::move(input));
}

// Bytes that mean something to the count reader, and a few that do not.
std::string random_entry(std::mt19937& random) {
  using namespace std::string_literals;
  static const std::string alphabet = "  \t\n\r\0,/*.+-+-eEd0101010123x\x80\xff"s;
  std::uniform_int_distribution<std::size_t> length(0, kLongestRandomInput);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string input(length(random), '\0');
  for (char& c : input) c = alphabet[pick(random)];
  return with_few_small_digits(std::move(input));
}

// The count a run read, found in its output: the schedule's title, less one
// when the bye notice shows that an odd count was raised.
std::int64_t count_read(std::string_view out) {
  const std::string_view title = " Displaying schedule matrix for ";
  const std::size_t at = out.find(title);
  if (at == std::string_view::npos) return 0;
  const std::int64_t shown = std::stoll(std::string(out.substr(at + title.size(), 12)));
  const std::string_view after_banner = out.substr(banner_and_prompt().size());
  return after_banner.starts_with(bye_notice(shown)) ? shown - 1 : shown;
}

// The refused count named on standard error.
std::int64_t count_refused(std::string_view err) {
  const std::string_view start = "Cannot schedule ";
  if (!err.starts_with(start)) return 0;
  return std::stoll(std::string(err.substr(start.size(), 12)));
}

void expect_documented_ending(const program_result& result) {
  if (result.exited_with(0)) {
    const std::int64_t value = count_read(result.out);
    ASSERT_TRUE(value == kOutOfRange ||
                (value >= -kLargestRandomCount && value <= kLargestRandomCount))
        << "count " << value << " read: the random inputs should keep counts small";
    expect_value_read(result, static_cast<std::int32_t>(value));
  } else if (result.exited_with(1)) {
    const std::int64_t count = count_refused(result.err);
    EXPECT_EQ(result.err, refusal(count));
    const std::int64_t typed =
        result.out.find(bye_notice(count)) != std::string::npos ? count - 1 : count;
    EXPECT_EQ(result.out, dialogue(typed));
    EXPECT_TRUE(result.report_file.is_regular_with(dialogue(typed))) << result.describe();
  } else {
    bool known = false;
    for (std::string_view first_line : kCountEntryFailures) {
      known |= result.err == count_entry_report(first_line);
    }
    EXPECT_TRUE(known) << "not a documented ending: " << result.describe();
    expect_failure_report(result, result.err.substr(0, result.err.find('\n')));
  }
}

void expect_random_inputs_end_as_documented(std::string (*make_input)(std::mt19937&),
                                            std::uint32_t seed) {
  std::mt19937 random(seed);
  for (int i = 0; i < kRandomInputs; ++i) {
    const std::string input = make_input(random);
    SCOPED_TRACE("input \"" + printable_bytes(input) + "\"");
    expect_documented_ending(run_with_input(input));
  }
}

TEST(HostileInput, RandomBytesEndAsDocumented) {
  expect_random_inputs_end_as_documented(random_bytes, kSeed);
}

TEST(HostileInput, RandomEntriesEndAsDocumented) {
  expect_random_inputs_end_as_documented(random_entry, kSeed + 1);
}

// ---- A standard input that cannot be read ----

// Each holds, or would hold, the count 6: none is read. A closed input is
// the end of input; an open one that refuses reading is reported by the
// cause, even the one (open for writing only) whose read fails as a closed
// descriptor's does.
struct unreadable_case {
  std::string_view name;
  input_source source;
  std::string first_line;
};

std::string read_failure(int error) { return "list in: " + std::string(std::strerror(error)); }

TEST(UnreadableInput, EndsByItsCause) {
  const std::vector<unreadable_case> cases = {
      {"closed", input_source::closed, std::string(kEndOfFile)},
      // "list in: Is a directory"
      {"a directory", input_source::directory, read_failure(EISDIR)},
      // "list in: Bad file descriptor"
      {"open for writing only", input_source::write_only, read_failure(EBADF)},
  };
  for (const unreadable_case& c : cases) {
    SCOPED_TRACE("standard input " + std::string(c.name));
    const program_result result =
        run_program(fault_run().with_stdin("6\n").with_stdin_from(c.source));
    EXPECT_TRUE(result.killed_by(SIGABRT)) << result.describe();
    EXPECT_EQ(result.err, count_entry_report(c.first_line));
    EXPECT_EQ(result.out, banner_and_prompt());
    EXPECT_TRUE(result.report_file.is_regular_with(banner_and_prompt())) << result.describe();
  }
}

// An input left non-blocking by whoever shares it answers "not now" until
// the count is typed: that is no end of input. The run waits for the count
// (the prompt is out meanwhile) and schedules as usual.
TEST(NonBlockingInput, CountThatComesLaterIsWaitedFor) {
  using namespace std::chrono_literals;
  const std::string full = program_output(6);
  for (const input_source source : {input_source::pipe, input_source::pipe_held_open}) {
    SCOPED_TRACE(source == input_source::pipe ? "then end of input" : "input kept open");
    const program_result result = run_program(fault_run()
                                                  .with_stdin("6\n")
                                                  .with_stdin_from(source)
                                                  .with_nonblocking_stdin()
                                                  .delaying_stdin(500ms));
    EXPECT_TRUE(result.exited_with(0)) << result.describe();
    EXPECT_TRUE(result.out == full) << first_difference(result.out, full);
    EXPECT_TRUE(result.report_file.is_regular_with(full));
  }
}

}  // namespace
}  // namespace test_support
