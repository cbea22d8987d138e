// Checks shared by the fault tests: what the report file and the console may
// hold after a run was ended from outside or by a failure, the failure
// reports, two runs in one directory, and runs kept short under the
// sanitizers.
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
void keep_sanitized_runs_short();

// A run of the program under test, short under the sanitizers too.
program_run fault_run();

// What an output may hold after a run was ended early (the signal trials'
// judge has them).
using test_support::prefix_problem;
using test_support::whole_line_prefix_problem;

// The filler of older report files: a character the program never writes,
// so that the file shows how far the program's output has reached.
inline constexpr char kOldReportFiller = '#';

// Lines of kOldReportFiller of at least `size` bytes: an older report file.
std::string old_report_lines(std::size_t size);

// A run of `count` over an older report file `beyond` bytes longer than
// `full`, the run's whole output.
program_run run_over_longer_report(std::int32_t count, const std::string& full, std::size_t beyond);

// ---- Signals and the endings they bring ----

struct signal_ending {
  std::string_view name;
  int signal;
  std::string message;  // on standard error; empty for a silent ending
  test_support::process_end end;
};

// Names the signal in gtest's messages, not its bytes.
void PrintTo(const signal_ending& ending, std::ostream* out);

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
signal_ending silent_ending(std::string_view name, int signal);

inline const signal_ending kHangUp = silent_ending("SIGHUP", SIGHUP);

// The silent signals beside the hang-up: those a user, a limit or a fault
// can bring.
inline const std::vector<signal_ending> kOtherSilentSignals = {
    // clang-format off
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
    // clang-format on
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
std::string count_entry_report(std::string_view first_line);

// A failure at the banner's flush, on the console (unit 6) or the report
// file (unit 7), before any formatted line.
std::string banner_flush_report(std::string_view first_line, std::string_view unit_state);

inline constexpr std::string_view kConsoleState = "apparent state: unit 6 (unnamed)";
inline constexpr std::string_view kReportFileState = "apparent state: unit 7 named kofa.txt";

// Why `report` is not a failure report on an output: the first line, the
// unit's state, an optional "last format" line and the "lately writing"
// line, whose end depends on where in the reports the write failed; empty
// when it is one.
std::string output_failure_problem(std::string_view report,
                                   const std::vector<std::string_view>& first_lines,
                                   std::string_view unit_state);

// The first line of the failure report of a report file that another
// process emptied or punched a hole in while the run wrote it.
std::string cut_short_elsewhere_line();

// Why `report` is not the failure report of kofa.txt cut short by another
// process while the run wrote its reports; empty when it is one.
std::string cut_short_elsewhere_problem(std::string_view report);

// Standard error after a count above capacity.
std::string refusal(std::int64_t count);

// ---- Waiting for another run's report file ----

// A run that finds kofa.txt locked by another run says once, on standard
// error, that it waits. The notice's wording is not settled: it is one line
// holding these words (case aside). Change it here only.
inline constexpr std::array<std::string_view, 2> kReportFileWaitNoticeWords = {"kofa.txt", "wait"};

// Why `text` is not the waiting notice (one whole line holding the words);
// empty when it is.
std::string wait_notice_problem(std::string_view text);

// ---- Two runs in one directory ----

// Two runs of different counts, started together over an older, longer
// kofa.txt, given their whole outputs: each must end well with its own
// output and say no more than that it waits, only one of them may have
// waited, and kofa.txt must be one run's complete report (the one that got
// the lock second). Returns how many said they waited.
int expect_one_whole_report_from_two_runs(const std::array<std::int32_t, 2>& counts,
                                          const std::array<const std::string*, 2>& fulls,
                                          const std::string& old_report,
                                          std::chrono::milliseconds timeout);

}  // namespace fault_checks
