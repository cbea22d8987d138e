#include "support/signal_trial.h"

#include <string>
#include <utility>

#include "support/temp_dir.h"

namespace test_support {

std::string whole_line_prefix_problem(std::string_view actual, std::string_view full) {
  if (std::string problem = prefix_problem(actual, full); !problem.empty()) return problem;
  if (!actual.empty() && actual.back() != '\n') {
    return "a prefix of the full output of " + std::to_string(actual.size()) +
           " bytes that ends inside a line";
  }
  return {};
}

std::string prefix_problem(std::string_view actual, std::string_view full) {
  if (actual.size() <= full.size() && full.substr(0, actual.size()) == actual) return {};
  return "not a prefix of the full output: " + first_difference(actual, full);
}

std::string_view outcome_name(signal_outcome outcome) {
  switch (outcome) {
    case signal_outcome::before_report_file:
      return "before kofa.txt was written";
    case signal_outcome::during_console_output:
      return "during the console's output";
    case signal_outcome::during_report_output:
      return "during kofa.txt's output";
    case signal_outcome::at_the_stop:
      return "at the stop";
    case signal_outcome::after_the_end:
      return "after the end";
  }
  return "unknown outcome";
}

std::string signal_verdict::describe() const {
  return ok() ? std::string(outcome_name(outcome())) : "problem: " + problem();
}

namespace {

signal_verdict problem(std::string text) { return {std::move(text)}; }

// A run that ended with status 0: complete outputs are a signal that came
// too late, unless it was sure to come in time.
signal_verdict judge_normal_end(const signal_trial& trial, const signal_trial_run& run) {
  if (!run.err.empty()) {
    return problem("ended normally with standard error \"" + printable_bytes(run.err, 200) + "\"");
  }
  if (run.out != trial.full) {
    return problem("ended normally with standard output incomplete: " +
                   first_difference(run.out, trial.full));
  }
  if (!run.report) return problem("ended normally with kofa.txt no regular file");
  if (*run.report != trial.full) {
    return problem("ended normally with kofa.txt incomplete: " +
                   first_difference(*run.report, trial.full));
  }
  if (trial.trigger == signal_trigger::console_byte &&
      trial.at_byte < trial.console_bytes_in_time) {
    return problem(run.signal_sent ? "the signal was lost: the run ended normally"
                                   : "the run ended normally before the signal was sent");
  }
  return {signal_outcome::after_the_end};
}

}  // namespace

signal_verdict judge_signal_trial(const signal_trial& trial, const signal_trial_run& run) {
  const std::string_view full = trial.full;
  if (run.end.how == process_end::kind::timed_out || run.end.how == process_end::kind::overran ||
      run.end.how == process_end::kind::stuck) {
    return problem("did not end by itself: " + run.end.describe());
  }
  if (run.end == exited(0)) return judge_normal_end(trial, run);
  if (!run.signal_sent) {
    return problem(run.end.describe() + " though no signal was sent");
  }
  if (run.end != trial.ending) {
    return problem(run.end.describe() + ", expected " + trial.ending.describe());
  }
  if (run.err != trial.message) {
    return problem("standard error \"" + printable_bytes(run.err, 200) + "\", expected \"" +
                   printable_bytes(trial.message) + "\"");
  }
  const std::string console_problem = trial.console_may_stop_anywhere()
                                          ? prefix_problem(run.out, full)
                                          : whole_line_prefix_problem(run.out, full);
  if (!console_problem.empty()) return problem("standard output " + console_problem);
  // The signal went once the console showed this much: the console keeps it.
  if (trial.trigger == signal_trigger::console_byte && run.out.size() < trial.at_byte) {
    return problem("standard output shorter than the byte that triggered the signal");
  }
  if (!run.report) return problem("kofa.txt is no regular file");
  const std::string_view report = *run.report;
  // The run empties an older file as soon as it holds it, before the
  // console's banner: nothing of the older file may remain.
  if (!trial.old_report.empty() && report == trial.old_report) {
    return problem("kofa.txt holds the older report");
  }
  // Signalled between the console's banner and the report file's: the file
  // was emptied for this run but not yet written.
  if (report.empty() && !trial.old_report.empty()) {
    if (run.out != trial.banner) return problem("kofa.txt left empty");
    return {signal_outcome::before_report_file};
  }
  if (std::string text = whole_line_prefix_problem(report, full); !text.empty()) {
    return problem("kofa.txt " + text);
  }
  if (trial.trigger == signal_trigger::report_byte && report.size() <= trial.at_byte) {
    return problem("kofa.txt shorter than the byte that triggered the signal");
  }
  // The console gets every line first, and kofa.txt its reports only once
  // the console's are complete; unless the console was given up.
  if (!trial.console_may_stop_anywhere() && report.size() > run.out.size()) {
    return problem("kofa.txt longer than standard output");
  }
  if (report.size() <= trial.dialogue_size) return {signal_outcome::during_console_output};
  if (!trial.console_may_stop_anywhere() && run.out != full) {
    return problem("console output incomplete while kofa.txt was being written");
  }
  if (report == full) return {signal_outcome::at_the_stop};
  return {signal_outcome::during_report_output};
}

}  // namespace test_support
