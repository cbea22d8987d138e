// Outputs that hold the program back: a console pipe that nobody reads, a
// report file that is a FIFO nobody reads, and a non-blocking console pipe
// with a slow reader. A handled signal must be answered at once whatever
// the outputs are doing: its message within a second, kofa.txt finished
// (the whole lines written to it, cut behind them) and the run ended within
// a few seconds even when an output takes nothing more. A non-blocking
// output that is full for a moment is waited for, not a failure.
#include <fcntl.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e/fault_checks.h"
#include "e2e/reference_schedule.h"
#include "support/platform.h"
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
using fault_checks::kReportFileState;
using fault_checks::kTermination;
using fault_checks::old_report_lines;
using fault_checks::output_failure_problem;
using fault_checks::prefix_problem;
using fault_checks::signal_ending;
using fault_checks::whole_line_prefix_problem;
using reference_schedule::first_difference;
using reference_schedule::program_output;

// About 8 MB per output: far more than a pipe, a FIFO and the program's
// buffers hold, so a reader that stops holds the program back.
constexpr std::int32_t kStallCount = 1000;
// A program that stayed blocked for ever would be killed by the harness
// here, failing the test (a limit on a hang, scaled as every timeout).
constexpr std::chrono::milliseconds kStallTimeout = 30s;
constexpr std::size_t kLongerThanOutputBytes = std::size_t{1} << 20;

const std::string& stall_output() {
  static const std::string output = program_output(kStallCount);
  return output;
}

program_run stall_run() {
  return fault_checks::run_over_longer_report(kStallCount, stall_output(), kLongerThanOutputBytes)
      .with_stderr(output_sink::pipe)
      .with_timeout(kStallTimeout);
}

// The signal was sent once, its message came within kMessageWithin and the
// run ended as the signal ends it within kEndWithin.
void expect_prompt_ending(const program_result& result, const signal_ending& kind) {
  ASSERT_EQ(result.signals_sent, 1U)
      << "the moment for the signal never came; " << result.describe();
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
    // Once the pipe is full and the program is seen blocked, it is waiting
    // in a write when the signal comes.
    signal_event once_held_back =
        signal_event::when_stdout_stalls(c.kind.signal, c.read_before_stall, 0ms);
    once_held_back.after_child_waits = true;
    const program_result result =
        run_program(stall_run().stalling_stdout_after(c.read_before_stall).sending(once_held_back));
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

// ---- kofa.txt a FIFO ----
//
// The program opens a FIFO for writing only: it waits for a reader, and it
// is never a reader of its own.

// The reading end of kofa.txt as a FIFO, held by the test: opened by a
// setup without waiting for a writer, then either never read, or read by a
// thread up to `leave_after` bytes and closed: a reader that goes away.
class fifo_reader {
 public:
  explicit fifo_reader(std::optional<std::size_t> leave_after = std::nullopt)
      : leave_after_(leave_after) {}
  ~fifo_reader() {
    join();
    if (fd_ >= 0) ::close(fd_);
  }
  fifo_reader(const fifo_reader&) = delete;
  fifo_reader& operator=(const fifo_reader&) = delete;

  // A setup, after report_file_as_fifo.
  directory_setup open() {
    return [this](const std::filesystem::path& directory) {
      fd_ = ::open((directory / kReportFileName).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(fd_, 0) << "cannot open the FIFO for reading";
      ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
      if (leave_after_) reader_ = std::thread([this] { read_then_leave(); });
    };
  }

  // These wait for the reader to have left.
  std::size_t bytes_read() {
    join();
    return bytes_read_;
  }
  std::optional<std::chrono::steady_clock::time_point> left_at() {
    join();
    return left_at_;
  }

 private:
  void join() {
    if (reader_.joinable()) reader_.join();
  }

  // Before the program opens the FIFO a read finds no writer and returns 0
  // at once; the reader tries again until its bytes have come.
  void read_then_leave() {
    char buffer[4096];
    const auto give_up = std::chrono::steady_clock::now() + kStallTimeout;
    while (bytes_read_ < *leave_after_ && std::chrono::steady_clock::now() < give_up) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got > 0) {
        bytes_read_ += static_cast<std::size_t>(got);
      } else {
        std::this_thread::sleep_for(1ms);
      }
    }
    ::close(fd_);
    fd_ = -1;
    left_at_ = std::chrono::steady_clock::now();
  }

  std::optional<std::size_t> leave_after_;
  int fd_ = -1;
  std::size_t bytes_read_ = 0;
  std::optional<std::chrono::steady_clock::time_point> left_at_;
  std::thread reader_;
};

program_run fifo_run() {
  return fault_run()
      .with_stdin(std::to_string(kStallCount) + "\n")
      .with_setup(report_file_as_fifo())
      .with_stderr(output_sink::pipe)
      .with_timeout(kStallTimeout);
}

// A reader that opened the FIFO and reads nothing: the program's writes
// block once the FIFO's buffer is full. The console (a file) has taken
// everything but its last buffer by then.
TEST(StalledReportFile, FifoNobodyReadsIsGivenUpOnASignal) {
  const std::string& full = stall_output();
  for (const signal_ending& kind : {kTermination, kInterrupt}) {
    SCOPED_TRACE(kind.name);
    // Half of the console's output shows, then the rest of it and the
    // FIFO's buffer are written; the program is then seen blocked (its
    // console a regular file, the FIFO is all it can wait for).
    signal_event blocked_on_the_fifo = signal_event::after_bytes(kind.signal, full.size() / 2);
    blocked_on_the_fifo.after_child_waits = true;
    fifo_reader idle_reader;
    const program_result result =
        run_program(fifo_run().with_setup(idle_reader.open()).sending(blocked_on_the_fifo));
    expect_prompt_ending(result, kind);
    EXPECT_EQ(result.report_file.kind, file_kind::other);
    // The console takes its pending whole lines once the FIFO is given up.
    EXPECT_TRUE(result.out == full) << first_difference(result.out, full);
  }
}

// No reader at all: the run waits for one before its banner, and an
// interrupt or termination ends that wait at once. The signal goes once the
// program is seen catching it and blocked (in the FIFO's open), however
// long it took to get there.
TEST(StalledReportFile, FifoWithoutAReaderIsWaitedForUntilASignal) {
  for (const signal_ending& kind : {kTermination, kInterrupt}) {
    SCOPED_TRACE(kind.name);
    const program_result result =
        run_program(fifo_run().sending(signal_event::once_waiting(kind.signal)));
    expect_prompt_ending(result, kind);
    EXPECT_EQ(result.out, "") << "the banner came before a reader";
  }
}

// A reader that goes away is a broken pipe, as on the console: the run ends
// by SIGPIPE, silently, or with the write failure when SIGPIPE is ignored.
TEST(StalledReportFile, FifoWhoseReaderLeavesEndsTheRunAsABrokenPipe) {
  constexpr std::size_t kReadBeforeLeaving = 100'000;
  struct leaving_case {
    std::string_view name;
    disposition sigpipe;
    process_end end;
  };
  const std::vector<leaving_case> cases = {
      {"SIGPIPE at its default", disposition::default_action, killed(SIGPIPE)},
      {"SIGPIPE ignored", disposition::ignored, killed(SIGABRT)},
  };
  for (const leaving_case& c : cases) {
    SCOPED_TRACE(c.name);
    fifo_reader leaving_reader(kReadBeforeLeaving);
    const program_result result =
        run_program(fifo_run().with_setup(leaving_reader.open()).with_signal(SIGPIPE, c.sigpipe));
    EXPECT_EQ(result.end, c.end) << result.describe();
    if (c.sigpipe == disposition::ignored) {
      EXPECT_EQ(output_failure_problem(result.err, {"write: Broken pipe", "close: Broken pipe"},
                                       kReportFileState),
                "")
          << result.describe();
    } else {
      EXPECT_EQ(result.err, "");
    }
    EXPECT_GE(leaving_reader.bytes_read(), kReadBeforeLeaving);
    ASSERT_TRUE(leaving_reader.left_at().has_value());
    EXPECT_LE(result.end_time - *leaving_reader.left_at(), kEndWithin) << result.describe();
  }
}

// ---- A non-blocking console pipe with a slow reader ----

TEST(NonBlockingConsole, SlowReaderGetsEveryByteAndTheFlagStays) {
  TALLYWEAVE_SKIP_WITHOUT(kPipeCapacity);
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
