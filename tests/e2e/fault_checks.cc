/*
 * Builds runs of the program under test, older report files made of filler lines, and the
 * failure-report texts the fault tests expect. The check functions return an empty string on a
 * match and a short reason otherwise. Every run made here goes through fault_run, which first
 * adjusts ASAN_OPTIONS once for the whole test process. expect_one_whole_report_from_two_runs
 * starts two such runs together over one older kofa.txt, then checks each run's console, its
 * notice and the file left behind.
 */
#include "e2e/fault_checks.h"

#include <cerrno>
#include <cstring>

namespace fault_checks {

void keep_sanitized_runs_short() {
  // Builds without AddressSanitizer leave the environment untouched.
  if constexpr (!kAddressSanitizer) return;
  // The static local runs this lambda once per process. Options already set are kept:
  // "halt_on_error=1" becomes "halt_on_error=1:detect_leaks=0".
  static const bool done = [] {
    std::string options;
    if (const char* current = std::getenv("ASAN_OPTIONS")) options = std::string(current) + ":";
    options += "detect_leaks=0";
    ::setenv("ASAN_OPTIONS", options.c_str(), 1);
    return true;
  }();
  (void)done;
}

program_run fault_run() {
  keep_sanitized_runs_short();
  return test_support::tallyweave_run();
}

std::string old_report_lines(std::size_t size) {
  // Each line is 100 bytes: 99 filler characters and a newline.
  const std::string line = std::string(99, kOldReportFiller) + "\n";
  std::string bytes;
  // The extra line's worth covers the last append, which can overshoot `size`.
  bytes.reserve(size + line.size());
  while (bytes.size() < size) bytes += line;
  return bytes;
}

program_run run_over_longer_report(std::int32_t count, const std::string& full,
                                   std::size_t beyond) {
  // The older file is at least `beyond` bytes longer than the run's whole output, so any older
  // bytes the run fails to cut remain visible.
  return fault_run()
      .with_stdin(std::to_string(count) + "\n")
      .with_setup(test_support::report_file_holding(old_report_lines(full.size() + beyond)));
}

void PrintTo(const signal_ending& ending, std::ostream* out) { *out << ending.name; }

signal_ending silent_ending(std::string_view name, int signal) {
  // A silent ending has no message and must end by the very signal sent.
  return {name, signal, "", test_support::killed(signal)};
}

std::string count_entry_report(std::string_view first_line) {
  return text_lines({
      first_line,
      "apparent state: unit 5 (unnamed)",
      "last format: list io",
      "lately reading direct formatted external IO",
  });
}

std::string banner_flush_report(std::string_view first_line, std::string_view unit_state) {
  return text_lines({
      first_line,
      unit_state,
      "last format: list io",
      "lately writing direct formatted external IO",
  });
}

std::string cut_short_elsewhere_line() {
  // The text comes from the C library's strerror, so it is built here rather than written out.
  return "cut short by another process: " + std::string(std::strerror(ESTALE));
}

std::string cut_short_elsewhere_problem(std::string_view report) {
  return output_failure_problem(report, {cut_short_elsewhere_line()}, kReportFileState);
}

std::string output_failure_problem(std::string_view report,
                                   const std::vector<std::string_view>& first_lines,
                                   std::string_view unit_state) {
  std::vector<std::string_view> lines;
  // An empty report yields no lines and then fails the first-line check.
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
  // With three lines there is no "last format" line; with four, the third must be one. The
  // "lately" line is always the last.
  if (lines.size() < 3 || lines.size() > 4) return "expected three or four lines";
  if (lines[1] != unit_state) return "unexpected unit state";
  if (lines.size() == 4 && !lines[2].starts_with("last format: ")) return "no last format line";
  const std::string_view lately = lines.back();
  const bool lately_ok = (lately == "lately writing direct formatted external IO" ||
                          lately == "lately writing sequential formatted external IO");
  return lately_ok ? std::string() : "unexpected \"lately\" line";
}

std::string refusal(std::int64_t count) {
  return "Cannot schedule " + std::to_string(count) +
         " competitors: the most this program can schedule is " +
         std::to_string(reference_schedule::kCapacity) + ".\n";
}

std::string wait_notice_problem(std::string_view text) {
  // The text must hold exactly one newline, at its very end.
  if (text.empty() || text.back() != '\n' || text.find('\n') != text.size() - 1) {
    return "not one whole line: \"" + test_support::printable_bytes(text) + "\"";
  }
  std::string lower(text);
  // Each character is cast through unsigned char so std::tolower never sees a negative value.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (std::string_view word : kReportFileWaitNoticeWords) {
    if (lower.find(word) == std::string::npos) {
      return "no \"" + std::string(word) + "\" in \"" + test_support::printable_bytes(text) + "\"";
    }
  }
  return {};
}

int expect_one_whole_report_from_two_runs(const std::array<std::int32_t, 2>& counts,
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
  // Returns early so the loop below never indexes a missing result.
  if (result.runs.size() != counts.size()) return 0;
  int notices = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    const test_support::child_result& run = result.runs[i];
    EXPECT_TRUE(run.exited_with(0)) << result.describe();
    // Run i is compared with fulls[i], the output for counts[i].
    EXPECT_TRUE(run.out == *fulls[i]) << test_support::first_difference(run.out, *fulls[i]);
    // Any standard error counts as a notice, and it must then be the wait notice.
    if (!run.err.empty()) {
      ++notices;
      EXPECT_EQ(wait_notice_problem(run.err), "");
    }
  }
  EXPECT_LE(notices, 1);
  const std::string& report = result.report_file.bytes;
  EXPECT_EQ(result.report_file.kind, test_support::file_kind::regular);
  // Either run's complete output passes; the file is not required to match a particular run.
  EXPECT_TRUE(report == *fulls[0] || report == *fulls[1])
      << "kofa.txt is neither run's report: against count " << counts[0] << ": "
      << test_support::first_difference(report, *fulls[0]) << "\nagainst count " << counts[1]
      << ": " << test_support::first_difference(report, *fulls[1]);
  return notices;
}

}  // namespace fault_checks
