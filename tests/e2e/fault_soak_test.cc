// The soak: many more signal trials than the fault tests run, at random but
// seeded moments, for every signal that ends the run. For a large count
// (about 37 MB per output) and a small odd one, over an older, longer
// kofa.txt:
// - a signal once the console has received a random number of bytes, or
//   once kofa.txt has received a random byte;
// - a signal a random moment after the console stopped taking anything at a
//   random byte: the message within a second, the end within a few;
// and two runs of different counts started together in one directory,
// which must leave kofa.txt one run's complete report.
//
// A handled signal ends with its message and its own ending; every other
// one silently, by that signal. Either way the console holds a prefix of
// the output and kofa.txt whole lines of it with nothing older behind them.
//
// Set from the environment, so that the test command stays quick and a
// long run needs no rebuild:
//   TALLYWEAVE_SOAK_TRIALS   random-moment trials per signal, and pairs of
//                            runs (default 2); a quarter as many
//                            stalled-console trials per signal, at least one
//   TALLYWEAVE_SOAK_SEED     the random moments' seed (default 20240611)
//   TALLYWEAVE_SOAK_SECONDS  a time budget per test: once it is used up the
//                            test stops early and passes (default none)
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "e2e/fault_checks.h"
#include "e2e/reference_schedule.h"
#include "e2e/signal_moments.h"
#include "support/program_run.h"
#include "support/signal_trial.h"

namespace test_support {
namespace {

using fault_checks::signal_ending;
using signal_moments::subject;

constexpr std::uint64_t kDefaultTrials = 2;
constexpr std::uint64_t kDefaultSeed = 20240611;
constexpr std::uint64_t kRandomMomentTrialsPerStalledTrial = 4;
// From this many trials on, each signal's random-moment trials must have
// ended both during the console's output and during kofa.txt's.
constexpr std::uint64_t kBothOutputsCoveredFrom = 8;

constexpr std::int32_t kLargeCount = 2000;
constexpr std::int32_t kSmallOddCount = 301;
// The shorter older report files: shorter than what a run writes to kofa.txt.
constexpr std::size_t kLargeCountShortOldReport = std::size_t{4} << 20;
constexpr std::size_t kSmallCountShortOldReport = std::size_t{1} << 16;

// Pairs of counts of either parity, so the two reports differ.
constexpr std::array<std::array<std::int32_t, 2>, 2> kPairCounts = {{{300, 299}, {1000, 999}}};
constexpr std::chrono::milliseconds kPairTimeout{60'000};

// ---- Settings from the environment ----

// The variable's value as a number, or `fallback` when it is not set; a
// value that is no number fails the test.
std::uint64_t number_from_environment(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  const std::string_view value(text);
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (error != std::errc() || end != value.data() + value.size()) {
    ADD_FAILURE() << name << "=" << value << " is not a number";
    return fallback;
  }
  return number;
}

std::uint64_t trials() { return number_from_environment("TALLYWEAVE_SOAK_TRIALS", kDefaultTrials); }

std::uint64_t stalled_trials() {
  return std::max<std::uint64_t>(1, trials() / kRandomMomentTrialsPerStalledTrial);
}

std::uint64_t seed() { return number_from_environment("TALLYWEAVE_SOAK_SEED", kDefaultSeed); }

std::string seed_note() { return "seed " + std::to_string(seed()) + " (TALLYWEAVE_SOAK_SEED)"; }

// A time budget that can only cut a test short: never a failure.
class budget {
 public:
  budget() {
    if (const std::uint64_t seconds = number_from_environment("TALLYWEAVE_SOAK_SECONDS", 0)) {
      end_ = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    }
  }
  // Used up: says so, and the caller stops.
  bool used_up(std::uint64_t done, std::uint64_t planned) const {
    if (!end_ || std::chrono::steady_clock::now() < *end_) return false;
    std::cout << "time budget used up after " << done << " of " << planned
              << " trials: stopping early\n";
    return true;
  }

 private:
  std::optional<std::chrono::steady_clock::time_point> end_;
};

// One random sequence per test and signal, so that a test's moments do not
// depend on which tests ran before it.
std::mt19937_64 random_for(std::uint64_t test, int signal) {
  return std::mt19937_64(seed() ^ (test << 32) ^ static_cast<std::uint64_t>(signal));
}

// The 32-bit engine the trials draw their moments from, seeded by the one
// above.
std::mt19937 trial_random_for(std::uint64_t test, int signal) {
  std::mt19937_64 engine = random_for(test, signal);
  return std::mt19937(static_cast<std::mt19937::result_type>(engine()));
}

// ---- The counts signalled ----

constexpr std::size_t kSubjects = 2;

// Each count's whole output, taken when a trial first needs it.
const subject& subject_for(std::size_t index) {
  if (index == 0) {
    static const subject large = signal_moments::subject_of(kLargeCount, kLargeCountShortOldReport);
    return large;
  }
  static const subject small =
      signal_moments::subject_of(kSmallOddCount, kSmallCountShortOldReport);
  return small;
}

// ---- Every signal that ends the run ----

std::vector<signal_ending> soak_signals() {
  std::vector<signal_ending> all = {fault_checks::kInterrupt, fault_checks::kTermination,
                                    fault_checks::kAbortSignal, fault_checks::kArithmeticSignal,
                                    fault_checks::kHangUp};
  all.insert(all.end(), fault_checks::kOtherSilentSignals.begin(),
             fault_checks::kOtherSilentSignals.end());
  return all;
}

std::string test_name(const ::testing::TestParamInfo<signal_ending>& info) {
  std::string name(info.param.name);
  std::replace_if(
      name.begin(), name.end(), [](unsigned char c) { return !std::isalnum(c); }, '_');
  return name;
}

// Four trials in a row on each count in turn, so that every count gets
// both moments and both older report files.
constexpr std::uint64_t kTrialsPerTurn = 4;

void random_moment_trials(const signal_ending& kind, const budget& limit) {
  std::mt19937 random = trial_random_for(1, kind.signal);
  const std::uint64_t planned = trials();
  signal_moments::tally ends;
  for (std::uint64_t i = 0; i < planned && !limit.used_up(i, planned); ++i) {
    const subject& s = subject_for((i / kTrialsPerTurn) % kSubjects);
    const signal_moments::trial t =
        signal_moments::random_moment_trial(kind, s, static_cast<int>(i), random);
    SCOPED_TRACE("count " + std::to_string(s.count) + ", trial " + std::to_string(i + 1) + ": " +
                 t.describe());
    ends.count(signal_moments::run_and_check(s, t));
  }
  ends.print(kind.name);
  if (ends.trials() == static_cast<int>(planned) && planned >= kBothOutputsCoveredFrom) {
    EXPECT_GT(ends.of(signal_outcome::during_console_output), 0)
        << "no trial ended during the console's output";
    EXPECT_GT(ends.of(signal_outcome::during_report_output), 0)
        << "no trial ended during kofa.txt's output";
  }
}

void stalled_console_trials(const signal_ending& kind, const budget& limit) {
  std::mt19937 random = trial_random_for(2, kind.signal);
  const std::uint64_t planned = stalled_trials();
  signal_moments::tally ends;
  for (std::uint64_t i = 0; i < planned && !limit.used_up(i, planned); ++i) {
    const subject& s = subject_for(i % kSubjects);
    const signal_moments::trial t = signal_moments::stalled_console_trial(kind, s, random);
    SCOPED_TRACE("count " + std::to_string(s.count) + ", trial " + std::to_string(i + 1) + ": " +
                 t.describe());
    ends.count(signal_moments::run_and_check(s, t));
  }
  ends.print(std::string(kind.name) + " over a stalled console");
}

class SoakSignals : public ::testing::TestWithParam<signal_ending> {};

TEST_P(SoakSignals, RandomMomentsAndAStalledConsoleLeaveWholeLinesAndNothingOlder) {
  TALLYWEAVE_SKIP_WITHOUT(kPipeCapacity);
  TALLYWEAVE_SKIP_WITHOUT(signal_moments::report_file_moments());
  SCOPED_TRACE(seed_note());
  const budget limit;
  random_moment_trials(GetParam(), limit);
  stalled_console_trials(GetParam(), limit);
}

INSTANTIATE_TEST_SUITE_P(Every, SoakSignals, ::testing::ValuesIn(soak_signals()), test_name);

// ---- Two runs in one directory ----

TEST(SoakPairs, TwoRunsStartedTogetherLeaveOneWholeReport) {
  SCOPED_TRACE(seed_note());
  std::mt19937_64 random = random_for(3, 0);
  std::vector<std::string> fulls;
  for (const auto& pair : kPairCounts) {
    for (std::int32_t count : pair) fulls.push_back(reference_schedule::program_output(count));
  }
  const std::uint64_t planned = trials();
  const budget limit;
  int waited = 0;
  std::uint64_t done = 0;
  for (; done < planned && !limit.used_up(done, planned); ++done) {
    const auto which = static_cast<std::size_t>(done % kPairCounts.size());
    std::array<std::int32_t, 2> counts = kPairCounts[which];
    std::array<const std::string*, 2> full = {&fulls[2 * which], &fulls[2 * which + 1]};
    if (random() % 2 == 1) {
      std::swap(counts[0], counts[1]);
      std::swap(full[0], full[1]);
    }
    SCOPED_TRACE("pair " + std::to_string(done + 1) + ": counts " + std::to_string(counts[0]) +
                 " and " + std::to_string(counts[1]));
    const std::string old = fault_checks::old_report_lines(
        std::max(full[0]->size(), full[1]->size()) + signal_moments::kLongerThanOutputBytes);
    waited += fault_checks::expect_one_whole_report_from_two_runs(counts, full, old, kPairTimeout);
  }
  std::cout << done << " pairs; a run waited for the other in " << waited << "\n";
}

}  // namespace
}  // namespace test_support
