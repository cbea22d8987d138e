// Checks shared by the fault tests: what the report file and the console may
// hold after a run was ended from outside or by a failure, the failure
// reports, two runs in one directory, and runs kept short under the
// sanitizers.
// Header only: the end-to-end targets are built one source file each.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/reference_schedule.h"
#include "support/program_run.h"
#include "support/sanitizers.h"
#include "support/signal_trial.h"

namespace fault_checks {

using test_support::program_run;
using test_support::text_lines;

// Limits on address space and descriptors are tried without
// AddressSanitizer, and valgrind without any sanitizer.
using test_support::kAddressSanitizer;
using test_support::kSanitized;

// Under AddressSanitizer the leak scan at every normal exit walks the whole
// schedule matrix (up to 400 MB) and costs seconds per run; leaks are
// checked by the memcheck tests instead.
inline void keep_sanitized_runs_short() {
  if constexpr (!kAddressSanitizer) return;
  static const bool done = [] {
    std::string options;
    if (const char* current = std::getenv("ASAN_OPTIONS")) options = std::string(current) + ":";
    options += "detect_leaks=0";
    ::setenv("ASAN_OPTIONS", options.c_str(), 1);
    return true;
  }();
  (void)done;
}

// A run of the program under test, short under the sanitizers too.
inline program_run fault_run() {
  keep_sanitized_runs_short();
  return test_support::tallyweave_run();
}

// What an output may hold after a run was ended early (the signal trials'
// judge has them).
using test_support::prefix_problem;
using test_support::whole_line_prefix_problem;

// The filler of older report files: a character the program never writes,
// so that the file shows how far the program's output has reached.
inline constexpr char kOldReportFiller = '#';

// Lines of kOldReportFiller of at least `size` bytes: an older report file.
inline std::string old_report_lines(std::size_t size) {
  const std::string line = std::string(99, kOldReportFiller) + "\n";
  std::string bytes;
  bytes.reserve(size + line.size());
  while (bytes.size() < size) bytes += line;
  return bytes;
}

// A run of `count` over an older report file `beyond` bytes longer than
// `full`, the run's whole output.
inline program_run run_over_longer_report(std::int32_t count, const std::string& full,
                                          std::size_t beyond) {
  return fault_run()
      .with_stdin(std::to_string(count) + "\n")
      .with_setup(test_support::report_file_holding(old_report_lines(full.size() + beyond)));
}

// ---- Signals and the endings they bring ----

struct signal_ending {
  std::string_view name;
  int signal;
  std::string message;  // on standard error; empty for a silent ending
  test_support::process_end end;
};

// Names the signal in gtest's messages, not its bytes.
inline void PrintTo(const signal_ending& ending, std::ostream* out) { *out << ending.name; }

// The handled signals: their message, then their own ending.
inline const signal_ending kInterrupt{"SIGINT", SIGINT, "Interrupt\n", test_support::exited(1)};
inline const signal_ending kTermination{"SIGTERM", SIGTERM, "Killed\n", test_support::exited(1)};
inline const signal_ending kAbortSignal{"SIGABRT", SIGABRT, "IOT Trap\n",
                                        test_support::killed(SIGABRT)};
inline const signal_ending kArithmeticSignal{"SIGFPE", SIGFPE, "Floating Exception\n",
                                             test_support::killed(SIGABRT)};

// A hang-up, and every other signal whose default action ends the process,
// end the run silently: kofa.txt finished (this run's whole lines, cut
// behind them), nothing more to the console, nothing on standard error,
// and the end by that same signal.
inline signal_ending silent_ending(std::string_view name, int signal) {
  return {name, signal, "", test_support::killed(signal)};
}

inline const signal_ending kHangUp = silent_ending("SIGHUP", SIGHUP);

// The silent signals beside the hang-up: those a user, a limit or a fault
// can bring.
inline const std::vector<signal_ending> kOtherSilentSignals = {
    silent_ending("SIGQUIT", SIGQUIT),
    silent_ending("SIGUSR1", SIGUSR1),
    silent_ending("SIGUSR2", SIGUSR2),
    silent_ending("SIGALRM", SIGALRM),
    silent_ending("SIGXCPU", SIGXCPU),
    silent_ending("SIGVTALRM", SIGVTALRM),
    silent_ending("SIGPROF", SIGPROF),
    silent_ending("SIGSEGV", SIGSEGV),
    silent_ending("SIGBUS", SIGBUS),
    silent_ending("SIGRTMIN+1", SIGRTMIN + 1),
};

// Answers of a run held back on a stalled output to a signal: its message,
// and the end of the run, once the output is given up. Generous for a
// loaded machine and the sanitizers.
inline constexpr std::chrono::milliseconds kMessageWithin{1000};
inline constexpr std::chrono::milliseconds kEndWithin{5000};

// ---- Failure reports ----

inline constexpr std::string_view kEndOfFile = "list in: end of file";
inline constexpr std::string_view kInvalidNumber = "invalid number: incomprehensible list input";
inline constexpr std::string_view kBadRepetition =
    "bad repetition count: incomprehensible list input";
inline constexpr std::string_view kExponentField = "exponent field: incomprehensible list input";
inline constexpr std::string_view kInvalidInteger = "invalid integer: read unexpected character";

// The first lines the count entry can end the run with.
inline const std::vector<std::string_view> kCountEntryFailures = {
    kEndOfFile, kInvalidNumber, kBadRepetition, kExponentField, kInvalidInteger};

// A failure at the count entry: its first line and the state of unit 5.
inline std::string count_entry_report(std::string_view first_line) {
  return text_lines({
      first_line,
      "apparent state: unit 5 (unnamed)",
      "last format: list io",
      "lately reading direct formatted external IO",
  });
}

// A failure at the banner's flush, on the console (unit 6) or the report
// file (unit 7), before any formatted line.
inline std::string banner_flush_report(std::string_view first_line, std::string_view unit_state) {
  return text_lines({
      first_line,
      unit_state,
      "last format: list io",
      "lately writing direct formatted external IO",
  });
}

inline constexpr std::string_view kConsoleState = "apparent state: unit 6 (unnamed)";
inline constexpr std::string_view kReportFileState = "apparent state: unit 7 named kofa.txt";

// Why `report` is not a failure report on an output: the first line, the
// unit's state, an optional "last format" line and the "lately writing"
// line, whose end depends on where in the reports the write failed; empty
// when it is one.
inline std::string output_failure_problem(std::string_view report,
                                          const std::vector<std::string_view>& first_lines,
                                          std::string_view unit_state) {
  std::vector<std::string_view> lines;
  for (std::string_view rest = report; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) return "the report does not end with a line end";
    lines.push_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  bool known_first_line = false;
  for (std::string_view first : first_lines)
    known_first_line |= !lines.empty() && lines[0] == first;
  if (!known_first_line) return "unexpected first line";
  if (lines.size() < 3 || lines.size() > 4) return "expected three or four lines";
  if (lines[1] != unit_state) return "unexpected unit state";
  if (lines.size() == 4 && !lines[2].starts_with("last format: ")) return "no last format line";
  const std::string_view lately = lines.back();
  const bool lately_ok = (lately == "lately writing direct formatted external IO" ||
                          lately == "lately writing sequential formatted external IO");
  return lately_ok ? std::string() : "unexpected \"lately\" line";
}

// Standard error after a count above capacity.
inline std::string refusal(std::int64_t count) {
  return "Cannot schedule " + std::to_string(count) +
         " competitors: the most this program can schedule is " +
         std::to_string(reference_schedule::kCapacity) + ".\n";
}

// ---- Waiting for another run's report file ----

// A run that finds kofa.txt locked by another run says once, on standard
// error, that it waits. The notice's wording is not settled: it is one line
// holding these words (case aside). Change it here only.
inline constexpr std::array<std::string_view, 2> kReportFileWaitNoticeWords = {"kofa.txt",
                                                                               "wait"};

// Why `text` is not the waiting notice (one whole line holding the words);
// empty when it is.
inline std::string wait_notice_problem(std::string_view text) {
  if (text.empty() || text.back() != '\n' || text.find('\n') != text.size() - 1) {
    return "not one whole line: \"" + test_support::printable_bytes(text) + "\"";
  }
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (std::string_view word : kReportFileWaitNoticeWords) {
    if (lower.find(word) == std::string::npos) {
      return "no \"" + std::string(word) + "\" in \"" + test_support::printable_bytes(text) + "\"";
    }
  }
  return {};
}

// ---- Two runs in one directory ----

// Two runs of different counts, started together over an older, longer
// kofa.txt, given their whole outputs: each must end well with its own
// output and say no more than that it waits, only one of them may have
// waited, and kofa.txt must be one run's complete report (the one that got
// the lock second). Returns how many said they waited.
inline int expect_one_whole_report_from_two_runs(const std::array<std::int32_t, 2>& counts,
                                                 const std::array<const std::string*, 2>& fulls,
                                                 const std::string& old_report,
                                                 std::chrono::milliseconds timeout) {
  std::vector<program_run> runs;
  for (std::int32_t count : counts) {
    runs.push_back(fault_run()
                       .with_stdin(std::to_string(count) + "\n")
                       .with_setup(test_support::report_file_holding(old_report))
                       .with_timeout(timeout));
  }
  const test_support::runs_together_result result = test_support::run_programs_together(runs);
  EXPECT_EQ(result.runs.size(), counts.size());
  if (result.runs.size() != counts.size()) return 0;
  int notices = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    const test_support::child_result& run = result.runs[i];
    EXPECT_TRUE(run.exited_with(0)) << result.describe();
    EXPECT_TRUE(run.out == *fulls[i]) << test_support::first_difference(run.out, *fulls[i]);
    if (!run.err.empty()) {
      ++notices;
      EXPECT_EQ(wait_notice_problem(run.err), "");
    }
  }
  EXPECT_LE(notices, 1);
  const std::string& report = result.report_file.bytes;
  EXPECT_EQ(result.report_file.kind, test_support::file_kind::regular);
  EXPECT_TRUE(report == *fulls[0] || report == *fulls[1])
      << "kofa.txt is neither run's report: against count " << counts[0] << ": "
      << test_support::first_difference(report, *fulls[0]) << "\nagainst count " << counts[1]
      << ": " << test_support::first_difference(report, *fulls[1]);
  return notices;
}

}  // namespace fault_checks
