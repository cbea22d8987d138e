// The judge of signal trials on small made-up outputs: every outcome, and
// every problem it must not let through.
#include "support/signal_trial.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

namespace test_support {
namespace {

// A made-up run: a banner of two lines, a bye notice (together the
// dialogue), then three report lines; an older kofa.txt of filler lines,
// longer than the whole output.
const std::string kBanner = "B1\nB2\n";
// 8 bytes, the 6 of the banner and "N\n": the reports start at offset 8 in both outputs.
const std::string kDialogue = kBanner + "N\n";
// 17 bytes; the report lines end at offsets 10, 13 and 16.
const std::string kFull = kDialogue + "r1\nr2\nr3\n";
// 30 bytes, and no line of it occurs in kFull, so any of it left in kofa.txt shows as a
// non-prefix.
const std::string kOld = "####\n####\n####\n####\n####\n####\n";
const std::string kMessage = "Interrupt\n";

// The strings own the bytes; judge points run.out and run.report at them only after a change has
// run, so a change edits strings freely without leaving a view dangling.
struct sample {
  signal_trial trial;
  signal_trial_run run;
  std::string out;     // what run.out views
  std::string report;  // what run.report views, unless `no_report`
  bool no_report = false;
};

// A signal triggered at console byte 4 that took effect at the stop: both
// outputs complete, the message and the soft ending.
sample at_the_stop() {
  sample s;
  // In the order of signal_trial's fields, with console_stalled left false; at byte 4 and every
  // byte in time, the signal was due well before the run's end.
  s.trial = {
      kMessage, exited(1),   kFull, kOld, kBanner, kDialogue.size(), signal_trigger::console_byte,
      4,        kFull.size()};
  s.run.signal_sent = true;
  s.run.end = exited(1);
  s.run.err = kMessage;
  s.out = kFull;
  s.report = kFull;
  return s;
}

using change = std::function<void(sample&)>;

// Each case starts from at_the_stop and alters only what it names, so its verdict comes from that
// one difference.
signal_verdict judge(const change& changed) {
  sample s = at_the_stop();
  changed(s);
  // Set after the change, since reassigning s.out may move its bytes.
  s.run.out = s.out;
  // no_report stands for kofa.txt being no regular file, which a run shows as an empty optional.
  if (s.no_report) {
    s.run.report.reset();
  } else {
    s.run.report = s.report;
  }
  return judge_signal_trial(s.trial, s.run);
}

// Offset 10 is the line end of "r1", so kofa.txt must hold at least 11 bytes for the trigger to be
// met.
void on_report_byte(sample& s, std::size_t at) {
  s.trial.trigger = signal_trigger::report_byte;
  s.trial.at_byte = at;
}

void ended_normally(sample& s) {
  // The standard error is cleared too: a normal end says nothing.
  s.run.end = exited(0);
  s.run.err = "";
}

// A signal that ends the run by itself, saying nothing.
void silent_ending(sample& s) {
  // An empty message marks the ending as silent, so console_may_stop_anywhere holds.
  s.trial.message = "";
  s.trial.ending = killed(SIGHUP);
  s.run.end = killed(SIGHUP);
  s.run.err = "";
}

struct outcome_case {
  const char* name;
  change changed;
  signal_outcome expected;
};

TEST(SignalTrialJudge, Outcomes) {
  const std::vector<outcome_case> cases = {
      {"kofa.txt emptied, the console holding the banner",
       [](sample& s) {
         // The console holds only the banner, its output at the moment kofa.txt is first written,
         // and kofa.txt is empty.
         s.out = kBanner;
         s.report = "";
       },
       signal_outcome::before_report_file},
      {"kofa.txt holding the banner, the console on",
       [](sample& s) {
         s.out = kDialogue + "r1\n";
         // 6 bytes of kofa.txt, short of the 8-byte dialogue, while the console has gone on into
         // its reports.
         s.report = kBanner;
       },
       signal_outcome::during_console_output},
      {"kofa.txt holding the whole dialogue",
       [](sample& s) {
         s.out = kDialogue + "r1\nr2\n";
         // Even the whole dialogue is still console time: kofa.txt gets reports only after the
         // console's are complete.
         s.report = kDialogue;
       },
       signal_outcome::during_console_output},
      {"kofa.txt holding part of its reports",
       [](sample& s) {
         on_report_byte(s, 10);
         // 14 bytes cover offset 10, and the console is complete at 17.
         s.report = kDialogue + "r1\nr2\n";
       },
       signal_outcome::during_report_output},
      {"both outputs complete", [](sample&) {}, signal_outcome::at_the_stop},
      {"the hard ending",
       [](sample& s) {
         // A different signal with its own message and a killing ending; still at the stop, since
         // the trial expects exactly that ending.
         s.trial.message = "IOT Trap\n";
         s.trial.ending = killed(SIGABRT);
         s.run.end = killed(SIGABRT);
         s.run.err = "IOT Trap\n";
       },
       signal_outcome::at_the_stop},
      {"a silent ending, the console short of kofa.txt and inside a line",
       [](sample& s) {
         silent_ending(s);
         on_report_byte(s, 10);
         // 9 bytes, inside a line and short of kofa.txt's 14: accepted only because the ending is
         // silent.
         s.out = kDialogue + "r";
         s.report = kDialogue + "r1\nr2\n";
       },
       signal_outcome::during_report_output},
      {"a silent ending at the stop, the console's last write dropped",
       [](sample& s) {
         silent_ending(s);
         // kofa.txt complete at 17 while the console stopped at 11.
         s.out = kDialogue + "r1\n";
       },
       signal_outcome::at_the_stop},
      {"a silent ending before the console's reports went out",
       [](sample& s) {
         silent_ending(s);
         // Byte 1 lies within the 6 bytes the console holds, so the console still covers its
         // trigger.
         s.trial.at_byte = 1;
         s.out = kBanner;
         s.report = kDialogue;
       },
       signal_outcome::during_console_output},
      {"a stalled console given up before its last write",
       [](sample& s) {
         // The message is still expected, yet a stalled console may stop inside a line.
         s.trial.console_stalled = true;
         s.out = kDialogue + "r";
       },
       signal_outcome::at_the_stop},
      {"a normal end, signalled on kofa.txt",
       [](sample& s) {
         on_report_byte(s, 10);
         ended_normally(s);
       },
       signal_outcome::after_the_end},
      {"a normal end, signalled on a console byte that may come late",
       [](sample& s) {
         // Byte 4 is not below 4, so the signal may have come after the end and a normal end is
         // accepted; with the default of 17 it would be a lost signal.
         s.trial.console_bytes_in_time = 4;
         ended_normally(s);
       },
       signal_outcome::after_the_end},
  };
  for (const outcome_case& c : cases) {
    SCOPED_TRACE(c.name);
    const signal_verdict verdict = judge(c.changed);
    // describe gives the outcome's name for an acceptable verdict, and "problem: ..." otherwise,
    // which then shows in the failure.
    EXPECT_EQ(verdict.describe(), outcome_name(c.expected));
  }
}

struct problem_case {
  const char* name;
  change changed;
  // Only the start is compared, so a problem may go on with details.
  const char* expected;  // the start of the problem
};

TEST(SignalTrialJudge, Problems) {
  const std::vector<problem_case> cases = {
      {"no end", [](sample& s) { s.run.end = process_end{}; }, "did not end by itself"},
      {"a normal end with a message",
       [](sample& s) {
         ended_normally(s);
         s.run.err = kMessage;
       },
       "ended normally with standard error"},
      {"a normal end, the console incomplete",
       [](sample& s) {
         ended_normally(s);
         s.out = kDialogue;
       },
       "ended normally with standard output incomplete"},
      {"a normal end, kofa.txt gone",
       [](sample& s) {
         ended_normally(s);
         s.no_report = true;
       },
       "ended normally with kofa.txt no regular file"},
      {"a normal end, kofa.txt incomplete",
       [](sample& s) {
         ended_normally(s);
         s.report = kDialogue;
       },
       "ended normally with kofa.txt incomplete"},
      {"a normal end though the signal came in time", ended_normally,
       "the signal was lost: the run ended normally"},
      {"a normal end before a signal due in time",
       [](sample& s) {
         ended_normally(s);
         // Ended normally with the signal never sent, though byte 4 was in time.
         s.run.signal_sent = false;
       },
       "the run ended normally before the signal was sent"},
      {"a signal's ending with no signal sent", [](sample& s) { s.run.signal_sent = false; },
       "exited with status 1 though no signal was sent"},
      {"the hard ending for a soft signal", [](sample& s) { s.run.end = killed(SIGABRT); },
       "killed by signal 6"},
      {"the wrong message", [](sample& s) { s.run.err = "Killed\n"; },
       "standard error \"Killed\\n\", expected \"Interrupt\\n\""},
      {"no message", [](sample& s) { s.run.err = ""; }, "standard error \"\""},
      {"the console not a prefix", [](sample& s) { s.out = kBanner + "r1\n"; },
       "standard output not a prefix of the full output"},
      {"the console ending inside a line", [](sample& s) { s.out = kDialogue + "r"; },
       "standard output a prefix of the full output of 9 bytes that ends inside a line"},
      {"the console short of the byte that triggered the signal",
       [](sample& s) {
         // The console's 8 bytes do not reach byte 12.
         s.trial.at_byte = 12;
         s.out = kDialogue;
         s.report = kBanner;
       },
       "standard output shorter than the byte that triggered the signal"},
      {"kofa.txt no regular file", [](sample& s) { s.no_report = true; },
       "kofa.txt is no regular file"},
      {"kofa.txt untouched after the console's banner",
       [](sample& s) {
         s.out = kDialogue;
         // The console is past its banner, so kofa.txt should have been rewritten.
         s.report = kOld;
       },
       "kofa.txt holds the older report"},
      {"kofa.txt untouched, the console holding the banner",
       [](sample& s) {
         s.out = kBanner;
         s.report = kOld;
       },
       "kofa.txt holds the older report"},
      {"kofa.txt left empty after the console's dialogue",
       [](sample& s) {
         s.out = kDialogue;
         // Console past the dialogue, yet kofa.txt empty.
         s.report = "";
       },
       "kofa.txt left empty"},
      {"kofa.txt with the older file behind its lines",
       [](sample& s) { s.report = kBanner + "####\n"; },
       "kofa.txt not a prefix of the full output"},
      {"kofa.txt ending inside a line", [](sample& s) { s.report = kDialogue + "r1"; },
       "kofa.txt a prefix of the full output of 10 bytes that ends inside a line"},
      {"a silent ending with a message",
       [](sample& s) {
         silent_ending(s);
         s.run.err = kMessage;
       },
       "standard error \"Interrupt\\n\", expected \"\""},
      {"a silent ending, the console not a prefix",
       [](sample& s) {
         silent_ending(s);
         s.out = kBanner + "r";
       },
       "standard output not a prefix of the full output"},
      {"a silent ending, kofa.txt ending inside a line",
       [](sample& s) {
         silent_ending(s);
         s.report = kDialogue + "r1";
       },
       "kofa.txt a prefix of the full output of 10 bytes that ends inside a line"},
      {"a silent ending with the older file behind kofa.txt's lines",
       [](sample& s) {
         silent_ending(s);
         s.report = kDialogue + "####\n";
       },
       "kofa.txt not a prefix of the full output"},
      {"kofa.txt ahead of the console",
       [](sample& s) {
         s.out = kDialogue;
         // 11 bytes of kofa.txt against 8 of the console.
         s.report = kDialogue + "r1\n";
       },
       "kofa.txt longer than standard output"},
      {"kofa.txt short of the byte that triggered the signal",
       [](sample& s) {
         on_report_byte(s, 12);
         // 11 bytes, which do not reach offset 12.
         s.report = kDialogue + "r1\n";
       },
       "kofa.txt shorter than the byte that triggered the signal"},
      {"kofa.txt's reports begun before the console's were complete",
       [](sample& s) {
         // Both hold 11 bytes: kofa.txt had its first report while the console had not finished
         // its own.
         s.out = kDialogue + "r1\n";
         s.report = kDialogue + "r1\n";
       },
       "console output incomplete while kofa.txt was being written"},
  };
  for (const problem_case& c : cases) {
    SCOPED_TRACE(c.name);
    const signal_verdict verdict = judge(c.changed);
    // ASSERT stops the case here, since problem() on an acceptable verdict would throw
    // bad_variant_access.
    ASSERT_FALSE(verdict.ok()) << verdict.describe();
    EXPECT_TRUE(verdict.problem().starts_with(c.expected)) << verdict.problem();
  }
}

TEST(SignalTrialJudge, WholeLinePrefixes) {
  // An empty text counts as a whole-line prefix.
  EXPECT_EQ(whole_line_prefix_problem("", kFull), "");
  EXPECT_EQ(whole_line_prefix_problem(kBanner, kFull), "");
  EXPECT_EQ(whole_line_prefix_problem(kFull, kFull), "");
  // "B1" is a prefix but ends inside a line; prefix_problem accepts it below.
  EXPECT_NE(whole_line_prefix_problem("B1", kFull), "");
  // Longer than the full output, so no prefix at all.
  EXPECT_NE(whole_line_prefix_problem(kFull + "x\n", kFull), "");
  EXPECT_EQ(prefix_problem("B1", kFull), "");
  // "B2" does occur in kFull, but not at its start.
  EXPECT_NE(prefix_problem("B2", kFull), "");
}

}  // namespace
}  // namespace test_support
