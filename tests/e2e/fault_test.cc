// Signals while the program writes its reports: at random moments of the
// console's output and of the report file's, over an older report file that
// is longer than what the run has written. Each handled signal must leave
// its message, its ending, and on both outputs exactly the whole lines
// written before it, with kofa.txt cut behind them. An interrupt ignored at
// start stays ignored during output. (The soak runs many more trials of the
// same kind, of every signal that ends the run.)
#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

#include "e2e/fault_checks.h"
#include "e2e/signal_moments.h"
#include "support/program_run.h"

namespace test_support {
namespace {

using fault_checks::kAbortSignal;
using fault_checks::kArithmeticSignal;
using fault_checks::kInterrupt;
using fault_checks::kTermination;
using fault_checks::signal_ending;
using reference_schedule::first_difference;
using signal_moments::kSmallPipe;
using signal_moments::subject;

// About 8 MB per output: the reports pass through the output buffers many
// times, and a run stays well under a second under the sanitizers.
constexpr std::int32_t kTrialCount = 1000;
constexpr std::uint32_t kSeed = 20240611;
constexpr int kTrialsPerSoftSignal = 8;
constexpr int kTrialsPerHardSignal = 4;
// The older report file shorter than the whole output.
constexpr std::size_t kShortOldReportBytes = std::size_t{1} << 20;

// The count's whole output and older report files, taken once.
const subject& trial_subject() {
  static const subject s = signal_moments::subject_of(kTrialCount, kShortOldReportBytes);
  return s;
}

const std::string& full_output() { return trial_subject().full; }
const std::string& longer_old_report() { return trial_subject().old_reports[1]; }

program_run base_run() {
  return fault_checks::fault_run()
      .with_stdin(trial_subject().typed_count())
      .with_setup(report_file_holding(longer_old_report()))
      .with_timeout(signal_moments::kTrialTimeout);
}

void expect_complete_normal_run(const program_result& result) {
  const std::string& full = full_output();
  EXPECT_TRUE(result.exited_with(0)) << result.describe();
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(result.out == full) << first_difference(result.out, full);
  EXPECT_TRUE(result.report_file.is_regular_with(full))
      << first_difference(result.report_file.bytes, full);
}

void run_trials(const signal_ending& kind, int count) {
  TALLYWEAVE_SKIP_WITHOUT(kPipeCapacity);
  TALLYWEAVE_SKIP_WITHOUT(signal_moments::report_file_moments());
  std::mt19937 random(kSeed + static_cast<std::uint32_t>(kind.signal));
  signal_moments::tally ends;
  for (int i = 0; i < count; ++i) {
    const signal_moments::trial t =
        signal_moments::random_moment_trial(kind, trial_subject(), i, random);
    SCOPED_TRACE(t.describe());
    ends.count(signal_moments::run_and_check(trial_subject(), t));
  }
  ends.print(kind.name);
}

// Each handled signal, with as many trials as its kind of ending gets.
struct handled_signal_trials {
  signal_ending kind;
  int trials;
};

void PrintTo(const handled_signal_trials& c, std::ostream* out) { *out << c.kind.name; }

const handled_signal_trials kHandledSignalTrials[] = {
    {kInterrupt, kTrialsPerSoftSignal},
    {kTermination, kTrialsPerSoftSignal},
    {kAbortSignal, kTrialsPerHardSignal},
    {kArithmeticSignal, kTrialsPerHardSignal},
};

class HandledSignalsDuringOutput : public testing::TestWithParam<handled_signal_trials> {};

TEST_P(HandledSignalsDuringOutput, LeaveWholeLinesOnBothOutputs) {
  run_trials(GetParam().kind, GetParam().trials);
}

INSTANTIATE_TEST_SUITE_P(Signals, HandledSignalsDuringOutput,
                         testing::ValuesIn(kHandledSignalTrials), [](const auto& param_info) {
                           return std::string(param_info.param.kind.name);
                         });

// The console's last buffer goes out at the stop, after kofa.txt has been
// written, cut and closed. A signal that comes while that last write is held
// back on a full pipe still gets its message and its ending, and both
// outputs are complete. (The console's last write is longer than the pipe
// holds: the full output is not a whole number of buffers.)
TEST(SignalsDuringOutput, SignalDuringTheStopsFlushLeavesBothOutputsComplete) {
  TALLYWEAVE_SKIP_WITHOUT(kPipeCapacity);
  const std::string& full = full_output();
  for (const signal_ending& kind : {kInterrupt, kTermination, kAbortSignal, kArithmeticSignal}) {
    SCOPED_TRACE(kind.name);
    const program_result result = run_program(
        base_run()
            .with_stdout(output_sink::pipe)
            .with_stdout_pipe_capacity(kSmallPipe)
            .sending(signal_event::once_held(kind.signal, full.size() - kSmallPipe - 1)));
    EXPECT_EQ(result.signals_sent, 1u);
    EXPECT_EQ(result.end, kind.end) << result.describe();
    EXPECT_EQ(result.err, kind.message);
    EXPECT_TRUE(result.out == full) << first_difference(result.out, full);
    EXPECT_TRUE(result.report_file.is_regular_with(full))
        << first_difference(result.report_file.bytes, full);
  }
}

// ---- An interrupt ignored at start ----

TEST(SignalsDuringOutput, IgnoredInterruptStaysIgnoredOnTheConsolesOutput) {
  const std::size_t full_size = full_output().size();
  program_run run = base_run()
                        .with_signal(SIGINT, disposition::ignored)
                        .with_stdout_pipe_capacity(kSmallPipe)
                        .sending(signal_event::once_held(SIGINT, 1))
                        .sending(signal_event::once_held(SIGINT, full_size / 3))
                        .sending(signal_event::once_held(SIGINT, 2 * full_size / 3));
  // Held in the stop's flush only where the pipe can be made smaller than
  // the rest of the output.
  if (kPipeCapacity.present)
    run.sending(signal_event::once_held(SIGINT, full_size - kSmallPipe - 1));
  const program_result result = run_program(run);
  EXPECT_EQ(result.signals_sent, run.signals.size());
  expect_complete_normal_run(result);
}

TEST(SignalsDuringOutput, IgnoredInterruptStaysIgnoredOnTheReportFilesOutput) {
  TALLYWEAVE_SKIP_WITHOUT(signal_moments::report_file_moments());
  const std::size_t full_size = full_output().size();
  const std::string& old = longer_old_report();
  const signal_moments::watched_result watched = signal_moments::run_signalled_at_report_byte(
      base_run().with_signal(SIGINT, disposition::ignored), SIGINT,
      signal_moments::on_filler(old, full_size / 2));
  EXPECT_TRUE(watched.signal_sent);
  expect_complete_normal_run(watched.result);
}

}  // namespace
}  // namespace test_support
