// Typing the count, end to end: what each typed line is read as (shown in
// the whole output), malformed entries and the end of input with their
// failure reports, and signals while the program waits for the count.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/fault_checks.h"
#include "e2e/reference_schedule.h"
#include "support/program_run.h"

namespace test_support {
namespace {

using namespace std::chrono_literals;
using reference_schedule::first_difference;
using reference_schedule::program_output;
using reference_schedule::raised_count;

// The count a null entry leaves: the driver starts its count at 0.
constexpr std::int32_t kNullEntryCount = 0;
constexpr std::int32_t kSmallestCount = -2147483647 - 1;

void expect_same_text(std::string_view what, const std::string& actual,
                      const std::string& expected) {
  EXPECT_TRUE(actual == expected) << what << ": " << first_difference(actual, expected);
}

std::string title_line(std::int64_t count) {
  return " Displaying schedule matrix for " + std::to_string(count) + " competitors.\n";
}

// A normal run in which the program reads `value` as the count:
// the whole output is the one for that count, and the title line shows it
// (raised by one when odd).
void expect_run_reads(const program_run& run, std::int32_t value) {
  const program_result result = run_program(run);
  const std::string expected = program_output(value);
  EXPECT_TRUE(result.exited_with(0)) << result.describe();
  EXPECT_EQ(result.err, "");
  EXPECT_NE(result.out.find(title_line(raised_count(value))), std::string::npos)
      << result.describe();
  expect_same_text("standard output", result.out, expected);
  EXPECT_EQ(result.report_file.kind, file_kind::regular);
  expect_same_text("kofa.txt", result.report_file.bytes, expected);
}

struct accepted_case {
  std::string input;
  std::int32_t value;
};

TEST(CountEntry, TypedLinesAreReadAsTheirValues) {
  const std::vector<accepted_case> cases = {
      {"6\n", 6},
      {"   6\n", 6},
      {"+6\n", 6},
      {"-6\n", -6},
      {"007\n", 7},
      {"-0\n", 0},
      {"6 7\n", 6},
      {"6,7\n", 6},
      {"6/7\n", 6},
      {"6abc\n", 6},
      {"6\t\n", 6},
      {"3*5\n", 5},
      {"+3*5\n", 5},
      {"3*-5\n", -5},
      {"2*3*4\n", 3},
      {"2+1\n", 20},
      {"15-1\n", 1},
      {"25-1\n", 2},
      {"1" + std::string(45, '0') + "-45\n", 1},
      {"1" + std::string(39, '0') + "*5\n", 5},
      {"2147483648\n", kSmallestCount},
      {"-2147483648\n", kSmallestCount},
      {"-2147483649\n", kSmallestCount},
      {"\n  \n\t\n5\n", 5},
      {"6\nthe next line is never read\n", 6},
      {",\n", kNullEntryCount},
      {",5\n", kNullEntryCount},
      {"/\n", kNullEntryCount},
      {"6*\n", kNullEntryCount},
      {"3* 5\n", kNullEntryCount},
      {"-,\n", kNullEntryCount},
      {"4", 4},
      {"4\r\n", 4},
  };
  for (const accepted_case& c : cases) {
    SCOPED_TRACE("typed \"" + printable_bytes(c.input) + "\"");
    expect_run_reads(tallyweave_run().with_stdin(c.input), c.value);
  }
}

TEST(CountEntry, AnOlderLongerReportFileEndsHoldingExactlyThisRun) {
  std::string junk;
  while (junk.size() < 100'000) junk += std::string(63, '#') + "\n";
  expect_run_reads(tallyweave_run().with_stdin("4\n").with_setup(report_file_holding(junk)), 4);
}

// ---- Entries that end the run ----

constexpr std::string_view kInvalidNumber = "invalid number: incomprehensible list input";
constexpr std::string_view kInvalidInteger = "invalid integer: read unexpected character";
constexpr std::string_view kBadRepetition = "bad repetition count: incomprehensible list input";
constexpr std::string_view kExponentField = "exponent field: incomprehensible list input";
constexpr std::string_view kEndOfFile = "list in: end of file";

struct refused_case {
  std::string input;
  std::string_view first_line;
};

TEST(CountEntry, MalformedEntriesAndTheEndOfInputEndTheRunWithAReport) {
  const std::vector<refused_case> cases = {
      // clang-format off
      {"x6\n", kInvalidNumber},
      {"- 6\n", kInvalidNumber},
      {"e5\n", kInvalidNumber},
      {"-\n", kInvalidNumber},
      {"6*", kInvalidNumber},
      {"\r\n4\n", kInvalidNumber},
      {"6.\n", kInvalidInteger},
      {"6.0\n", kInvalidInteger},
      {".5\n", kInvalidInteger},
      {"6e2\n", kInvalidInteger},
      {"0e5\n", kInvalidInteger},
      {"0*5\n", kBadRepetition},
      {"-3*5\n", kBadRepetition},
      {"1" + std::string(40, '0') + "*5\n", kBadRepetition},
      {"6-\n", kExponentField},
      {"5+999999999\n", kExponentField},
      {"", kEndOfFile},
      {"  \n\n\t\n", kEndOfFile},
      // clang-format on
  };
  for (const refused_case& c : cases) {
    SCOPED_TRACE("typed \"" + printable_bytes(c.input) + "\"");
    const program_result result = run_program(tallyweave_run().with_stdin(c.input));
    EXPECT_TRUE(result.killed_by(SIGABRT)) << result.describe();
    EXPECT_EQ(result.err, fault_checks::count_entry_report(c.first_line));
    EXPECT_EQ(result.out, banner_and_prompt());
    EXPECT_TRUE(result.report_file.is_regular_with(banner_and_prompt())) << result.describe();
  }
}

// ---- Signals while the program waits for the count ----

std::string prompt_line() { return std::string(kPromptText) + "\n"; }

// The program waiting for a count that does not come: standard input stays
// open with nothing in it.
program_run waiting_run() { return tallyweave_run().with_stdin_from(input_source::pipe_held_open); }

// The prompt shows, and the program is then seen blocked: it sits in its
// read when the signal comes. (Its handlers were installed before its
// first line.)
signal_event once_waiting(int signal) {
  signal_event event = signal_event::when_output_shows(signal, prompt_line());
  event.after_child_waits = true;
  return event;
}

struct signal_case {
  std::string_view name;
  int signal;
  std::string expected_err;
  process_end expected_end;
};

TEST(CountEntry, SignalsWhileWaitingEndTheRunWithTheirMessage) {
  const std::vector<signal_case> cases = {
      {"SIGINT", SIGINT, "Interrupt\n", exited(1)},
      {"SIGTERM", SIGTERM, "Killed\n", exited(1)},
      {"SIGABRT", SIGABRT, "IOT Trap\n", killed(SIGABRT)},
      {"SIGFPE", SIGFPE, "Floating Exception\n", killed(SIGABRT)},
  };
  for (const signal_case& c : cases) {
    SCOPED_TRACE(c.name);
    const program_result result = run_program(waiting_run().sending(once_waiting(c.signal)));
    EXPECT_EQ(result.signals_sent, 1u);
    EXPECT_EQ(result.end, c.expected_end) << result.describe();
    EXPECT_EQ(result.err, c.expected_err);
    EXPECT_EQ(result.out, banner_and_prompt());
    EXPECT_TRUE(result.report_file.is_regular_with(banner_and_prompt())) << result.describe();
  }
}

// An interrupt ignored when the program starts stays ignored: the program
// goes on waiting until a later SIGTERM ends it. (An ignored signal is
// dropped when sent, so the SIGTERM cannot overtake it.)
TEST(CountEntry, AnIgnoredInterruptLeavesTheProgramWaiting) {
  const program_result result = run_program(waiting_run()
                                                .with_signal(SIGINT, disposition::ignored)
                                                .sending(once_waiting(SIGINT))
                                                .sending(signal_event::once_waiting(SIGTERM)));
  EXPECT_EQ(result.signals_sent, 2u);
  EXPECT_TRUE(result.exited_with(1)) << result.describe();
  EXPECT_EQ(result.err, "Killed\n");
  EXPECT_EQ(result.out, banner_and_prompt());
  EXPECT_TRUE(result.report_file.is_regular_with(banner_and_prompt())) << result.describe();
}

}  // namespace
}  // namespace test_support
