// Outputs that hold the program back: a console pipe that nobody reads, a
// report file that is a FIFO nobody reads, and a non-blocking console pipe
// with a slow reader. A handled signal must be answered at once whatever
// the outputs are doing: its message within a second, kofa.txt finished
// (the whole lines written to it, cut behind them) and the run ended within
// a few seconds even when an output takes nothing more. A non-blocking
// output that is full for a moment is waited for, not a failure.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstddef>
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
using fault_checks::fault_run;
using fault_checks::kAbortSignal;
using fault_checks::kArithmeticSignal;
using fault_checks::kEndWithin;
using fault_checks::kInterrupt;
using fault_checks::kMessageWithin;
using fault_checks::kTermination;
using fault_checks::old_report_lines;
using fault_checks::prefix_problem;
using fault_checks::signal_ending;
using fault_checks::whole_line_prefix_problem;
using reference_schedule::first_difference;
using reference_schedule::program_output;

// About 8 MB per output: far more than a pipe, a FIFO and the program's
// buffers hold, so a reader that stops holds the program back.
constexpr std::int32_t kStallCount = 1000;
// A program that stayed blocked for ever would be killed by the harness
// here, failing the test.
constexpr std::chrono::milliseconds kStallTimeout = 10s;
// Once the output is seen held back, the program is surely blocked in a
// write when the signal comes.
constexpr std::chrono::milliseconds kSettle = 100ms;
constexpr std::size_t kLongerThanOutputBytes = std::size_t{1} << 20;

const std::string& stall_output() {
  static const std::string output = program_output(kStallCount);
  return output;
}

program_run stall_run() {
  return fault_run()
      .with_stdin(std::to_string(kStallCount) + "\n")
      .with_setup(report_file_holding(old_report_lines(stall_output().size() + kLongerThanOutputBytes)))
      .with_stderr(output_sink::pipe)
      .with_timeout(kStallTimeout);
}

// The signal was sent once, its message came within kMessageWithin and the
// run ended as the signal ends it within kEndWithin.
void expect_prompt_ending(const program_result& result, const signal_ending& kind) {
  ASSERT_EQ(result.signals_sent, 1U) << "the moment for the signal never came; "
                                     << result.describe();
  EXPECT_EQ(result.end, kind.end) << result.describe();
  EXPECT_EQ(result.err, kind.message) << result.describe();
  const auto to_message = result.stderr_delay_after_signal();
  ASSERT_TRUE(to_message.has_value()) << "no message; " << result.describe();
  EXPECT_LE(*to_message, kMessageWithin) << result.describe();
  const auto to_end = result.end_delay_after_signal();
  ASSERT_TRUE(to_end.has_value());
  EXPECT_LE(*to_end, kEndWithin) << result.describe();
}

// ---- A console pipe that nobody reads ----

struct stalled_console_case {
  signal_ending kind;
  std::size_t read_before_stall;  // bytes the reader takes, then no more
  // The console stalls far before the end of its reports, so kofa.txt has
  // received only the dialogue (its reports come after the console's).
  bool stalls_in_console_reports;
};

TEST(StalledConsole, HandledSignalIsAnsweredAtOnceAndLeavesTheReportFileWhole) {
  const std::string& full = stall_output();
  const std::string dialogue = reference_schedule::dialogue(kStallCount);
  const std::vector<stalled_console_case> cases = {
      {kInterrupt, 0, true},
      {kTermination, 0, true},
      {kInterrupt, 1'000'003, true},
      {kTermination, 3'000'001, true},
      {kAbortSignal, 500'000, true},
      {kArithmeticSignal, 0, true},
      // Near the end: the console may stall in its last reports or in the
      // stop's last flush, after kofa.txt has been written and closed.
      {kInterrupt, full.size() - 100'000, false},
      {kTermination, full.size() - 200'000, false},
  };
  for (const stalled_console_case& c : cases) {
    SCOPED_TRACE(std::string(c.kind.name) + ", console read up to byte " +
                 std::to_string(c.read_before_stall));
    const program_result result = run_program(
        stall_run()
            .stalling_stdout_after(c.read_before_stall)
            .sending(signal_event::when_stdout_stalls(c.kind.signal, c.read_before_stall, kSettle)));
    expect_prompt_ending(result, c.kind);
    // What the reader took and what the full pipe held: maybe part of a
    // line, never a line twice.
    EXPECT_EQ(prefix_problem(result.out, full), "") << "standard output";
    EXPECT_GE(result.out.size(), c.read_before_stall);
    const file_snapshot& report = result.report_file;
    EXPECT_EQ(report.kind, file_kind::regular);
    EXPECT_EQ(whole_line_prefix_problem(report.bytes, full), "") << "kofa.txt";
    EXPECT_GE(report.bytes.size(), dialogue.size()) << "kofa.txt lost lines";
    if (c.stalls_in_console_reports) {
      EXPECT_TRUE(report.bytes == dialogue) << first_difference(report.bytes, dialogue);
    }
  }
}

// ---- kofa.txt a FIFO that nobody reads ----
//
// The program opens kofa.txt for update, which on a FIFO succeeds without a
// reader; its writes block once the FIFO's buffer is full. The console (a
// file) has taken everything but its last buffer by then.

TEST(StalledReportFile, FifoNobodyReadsIsGivenUpOnASignal) {
  const std::string& full = stall_output();
  for (const signal_ending& kind : {kTermination, kInterrupt}) {
    SCOPED_TRACE(kind.name);
    // Half of the console's output shows, then the rest of it and the
    // FIFO's buffer are written within moments; the program then waits on
    // the FIFO.
    signal_event blocked_on_the_fifo = signal_event::after_bytes(kind.signal, full.size() / 2);
    blocked_on_the_fifo.delay = 500ms;
    const program_result result = run_program(fault_run()
                                                  .with_stdin(std::to_string(kStallCount) + "\n")
                                                  .with_setup(report_file_as_fifo())
                                                  .with_stderr(output_sink::pipe)
                                                  .with_timeout(kStallTimeout)
                                                  .sending(blocked_on_the_fifo));
    expect_prompt_ending(result, kind);
    EXPECT_EQ(result.report_file.kind, file_kind::other);
    // The console takes its pending whole lines once the FIFO is given up.
    EXPECT_TRUE(result.out == full) << first_difference(result.out, full);
  }
}

// ---- A non-blocking console pipe with a slow reader ----

TEST(NonBlockingConsole, SlowReaderGetsEveryByteAndTheFlagStays) {
  constexpr std::int32_t kCount = 300;  // about 740 KB per output
  const std::string full = program_output(kCount);
  struct pace_case {
    std::string_view name;
    int pipe_capacity;
    read_pace pace;
  };
  const std::vector<pace_case> cases = {
      {"64 KiB pipe, 64 KiB every 2 ms", 64 * 1024, {64 * 1024, 2ms}},
      {"4 KiB pipe, 4 KiB every 1 ms", 4096, {4096, 1ms}},
  };
  for (const pace_case& c : cases) {
    SCOPED_TRACE(c.name);
    const program_result result =
        run_program(fault_run()
                        .with_stdin(std::to_string(kCount) + "\n")
                        .with_setup(report_file_holding(old_report_lines(full.size() + 1000)))
                        .with_nonblocking_stdout()
                        .with_stdout_pipe_capacity(c.pipe_capacity)
                        .reading_stdout_slowly(c.pace.bytes, c.pace.every));
    EXPECT_TRUE(result.exited_with(0)) << result.describe();
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.out == full) << first_difference(result.out, full);
    EXPECT_TRUE(result.report_file.is_regular_with(full))
        << first_difference(result.report_file.bytes, full);
    // The program never clears O_NONBLOCK on a descriptor it did not open.
    EXPECT_NE(result.stdout_pipe_flags_at_end & O_NONBLOCK, 0);
  }
}

}  // namespace
}  // namespace test_support
