// Judging a run that got a signal at some moment of its output: is what it
// left acceptable, and when did the signal take effect? The one judge of
// such trials, for the fault tests and the soak alike. A handled signal
// ends with its message; a silent one (a hang-up, and every other signal
// whose default action ends the process) ends by that signal with nothing
// said.
// Plain data in, an outcome or a problem out: no files, no processes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "support/child.h"

namespace test_support {

// Why `actual` is not the start of `full` made of whole lines (empty, or
// ending with a line end); empty when it is.
std::string whole_line_prefix_problem(std::string_view actual, std::string_view full);
// Why `actual` is not the start of `full` (whole lines or not); empty when it is.
std::string prefix_problem(std::string_view actual, std::string_view full);

// What made the trial send its signal.
enum class signal_trigger {
  console_byte,  // the console had received `at_byte` bytes
  report_byte,   // kofa.txt had received the byte at offset `at_byte`
};

// What a trial expects, and where its signal was sent.
struct signal_trial {
  std::string_view message;     // standard error, exactly; empty for a silent ending
  process_end ending;           // how the signal ends the run
  std::string_view full;        // the whole output of a normal run
  std::string_view old_report;  // kofa.txt before the run (of a filler never written)
  // The console's output at the moment kofa.txt is first written: the banner
  // and prompt.
  std::string_view banner;
  // The bytes both outputs hold before the reports (banner, prompt and any
  // bye notice); kofa.txt gets its reports only after the console's.
  std::size_t dialogue_size = 0;
  signal_trigger trigger = signal_trigger::console_byte;
  std::size_t at_byte = 0;
  // A signal triggered by a console byte before this one reaches the run in
  // time to end it: the console's output still had this far to go when it
  // was sent. The full size when the console is held back so that the signal
  // always comes first; less when the output may run ahead of the sender.
  std::size_t console_bytes_in_time = 0;

  // The console took nothing more from some byte on, and the signal came
  // once it was full: the run gives it up.
  bool console_stalled = false;

  // A silent ending gives the console nothing more, and a stalled console
  // is given up: its output stops wherever its last write left it, maybe
  // inside a line and short of what kofa.txt holds.
  bool console_may_stop_anywhere() const { return message.empty() || console_stalled; }
};

// What the run did. The report is empty when kofa.txt is no regular file.
struct signal_trial_run {
  bool signal_sent = false;
  process_end end;
  std::string_view out;
  std::string_view err;
  std::optional<std::string_view> report;
};

// When the signal took effect, as seen in the outputs.
enum class signal_outcome {
  before_report_file,     // kofa.txt not yet written: left empty
  during_console_output,  // kofa.txt holds no more than the dialogue
  during_report_output,   // kofa.txt holds part of its reports
  at_the_stop,            // both outputs complete, the signal's ending
  after_the_end,          // the run had ended normally
};

inline constexpr signal_outcome kAllSignalOutcomes[] = {
    signal_outcome::before_report_file, signal_outcome::during_console_output,
    signal_outcome::during_report_output, signal_outcome::at_the_stop,
    signal_outcome::after_the_end};

// "before kofa.txt was written", "during the console's output", ...: the
// names trials are tallied by.
std::string_view outcome_name(signal_outcome outcome);

// An outcome, or why the run is not acceptable.
struct signal_verdict {
  std::variant<signal_outcome, std::string> value;

  bool ok() const { return std::holds_alternative<signal_outcome>(value); }
  signal_outcome outcome() const { return std::get<signal_outcome>(value); }
  const std::string& problem() const { return std::get<std::string>(value); }
  // The outcome's name, or "problem: " and the problem.
  std::string describe() const;
};

signal_verdict judge_signal_trial(const signal_trial& trial, const signal_trial_run& run);

}  // namespace test_support
