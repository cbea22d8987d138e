// The ways a run ends: the failure report in all its number forms, the
// second-call notice, the closing of all units, the stop.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/child.h"
#include "support/exact_text.h"
#include "support/platform.h"
#include "support/temp_dir.h"
#include "textio/ending/ending.h"
#include "textio/ending/ending_state.h"
#include "textio/ending/signals.h"
#include "textio/flow/failure_report.h"
#include "textio/flow/testing.h"
#include "textio/flow/units.h"
#include "textio/text/failure.h"
#include "textio/textio.h"

namespace {

using test_support::exact_text;
using test_support::run_in_child;

// The failure message table as users see it, numbers 100 to 132.
const char* const kExpectedMessages[] = {
    "error in format",
    "illegal unit number",
    "formatted io not allowed",
    "unformatted io not allowed",
    "direct io not allowed",
    "sequential io not allowed",
    "can't backspace file",
    "null file name",
    "can't stat file",
    "unit not connected",
    "off end of record",
    "truncation failed in endfile",
    "incomprehensible list input",
    "out of free space",
    "unit not connected",
    "read unexpected character",
    "bad logical input field",
    "bad variable type",
    "bad namelist name",
    "variable not in namelist",
    "no end record",
    "variable count incorrect",
    "subscript for scalar variable",
    "invalid array section",
    "substring out of bounds",
    "subscript out of bounds",
    "can't read file",
    "can't write file",
    "'new' file exists",
    "can't append to file",
    "non-positive record number",
    "I/O started while already doing I/O",
    "Temporary file name (TMPDIR?) too long",
};

// Builds the first report line that run_fail should write for a number, with "ctx" as the context.
// -1 is end of file, 0 to 99 take the C library's strerror text, and 100 to 132 index the table
// (112 gives row 12, "incomprehensible list input"). Any other number, including negatives below
// -1, is named as an illegal error number.
std::string expected_first_line(std::int32_t number) {
  // -1 is the only negative number with its own text, so it is checked before the range tests.
  if (number == -1) return "ctx: end of file\n";
  // Numbers below 100 are taken as system error numbers and spelled by strerror in this process.
  if (number >= 0 && number < 100) return std::string("ctx: ") + std::strerror(number) + "\n";
  if (number >= 100 && number <= 132) {
    return std::string("ctx: ") + kExpectedMessages[number - 100] + "\n";
  }
  // The number is printed in decimal as given, so the smallest int32 yields "ctx: illegal error
  // number -2147483648".
  return "ctx: illegal error number " + std::to_string(number) + "\n";
}

// Before the channels start there are no state lines: " IO" stands alone.
TEST(RunFail, EveryNumberFormBeforeTheRunStarts) {
  // The edge cases are -1 (end of file), -2 (the first negative with no text), 133 (one past the
  // table), 1000 (far past it) and the smallest int32. The smallest int32 is written as
  // -2147483647 - 1 because 2147483648 does not fit an int32 literal before negation.
  std::vector<std::int32_t> numbers = {-1, -2, 133, 1000, -2147483647 - 1};
  // Adding 0 through 132 checks every strerror number below 100 and every table row.
  for (std::int32_t number = 0; number <= 132; ++number) numbers.push_back(number);
  for (std::int32_t number : numbers) {
    SCOPED_TRACE(number);
    // Each number needs its own child, because run_fail ends the process with SIGABRT.
    const auto result = run_in_child([number] { textio::run_fail(number, "ctx"); });
    EXPECT_TRUE(result.killed_by(SIGABRT)) << result.describe();
    // channels_start was never called, so no apparent-state lines follow the first line, only "
    // IO".
    EXPECT_EQ(result.err, expected_first_line(number) + " IO\n");
    EXPECT_EQ(result.out, "");
  }
}

// Two table rows, 109 and 114, share one text. Numbers just outside 100 to 132 get an empty text
// from failure_message, not a system message.
TEST(RunFail, NumbersSharingAText) {
  EXPECT_EQ(textio::failure_message(109), textio::failure_message(114));
  EXPECT_EQ(textio::failure_message(99), "");
  EXPECT_EQ(textio::failure_message(133), "");
}

TEST(RunFail, StateLinesOnceStarted) {
  // Once the channels have started, the report adds state lines; with no unit in use, the state
  // reads internal I/O.
  const auto internal = run_in_child([] {
    textio::channels_start();
    textio::run_fail(112, "invalid number");
  });
  EXPECT_TRUE(internal.killed_by(SIGABRT)) << internal.describe();
  EXPECT_EQ(internal.err,
            "invalid number: incomprehensible list input\n"
            "apparent state: internal I/O\n"
            "lately writing direct unformatted internal IO\n");

  // A line begun on unit 6 makes the state name that unit, the list format and external formatted
  // I/O.
  const auto on_unit = run_in_child([] {
    textio::channels_start();
    textio::free_line_begin(6);
    textio::free_put_text("pending");
    // -1 gives the end-of-file text after the context.
    textio::run_fail(-1, "list in");
  });
  EXPECT_TRUE(on_unit.killed_by(SIGABRT)) << on_unit.describe();
  EXPECT_EQ(on_unit.err,
            "list in: end of file\n"
            "apparent state: unit 6 (unnamed)\n"
            "last format: list io\n"
            "lately writing direct formatted external IO\n");
  // A line never ended is not written.
  EXPECT_EQ(on_unit.out, "");
}

// mark_failure_report_made makes this run_fail behave as a second call made during a report. It
// writes its own first line and the notice, with no state lines, and aborts. EXPECT_EXIT runs the
// block in a separate process.
TEST(RunFail, SecondCallWritesFirstLineAndNoticeOnly) {
  EXPECT_EXIT(
      {
        textio::channels_start();
        textio::testing::mark_failure_report_made();
        textio::run_fail(113, "malloc failure");
      },
      testing::KilledBySignal(SIGABRT),
      exact_text("malloc failure: out of free space\n"
                 "run_fail: called again while a failure was being reported; aborting"));
}

// The line on unit 6 is ended before the failure. The units are closed before the abort, so the
// line reaches standard output, with the leading blank that list output puts first.
TEST(RunFail, ClosesUnitsBeforeAborting) {
  const auto result = run_in_child([] {
    textio::channels_start();
    textio::free_line_begin(6);
    textio::free_put_text("written");
    textio::free_line_end();
    // 127 is row 27 of the table, "can't write file".
    textio::run_fail(127, "list output start");
  });
  EXPECT_TRUE(result.killed_by(SIGABRT)) << result.describe();
  EXPECT_EQ(result.out, " written\n");
}

// The first run_close_all finds no open units. The second, made after unit 7 has a finished line,
// closes and flushes nothing. If unit 7 were found disconnected, the child would abort and the
// exit-code check would fail.
TEST(RunCloseAll, SecondCallClosesNothing) {
  test_support::temp_dir dir;
  // The path is captured by reference; dir outlives the child, so the file can be read after it
  // ends.
  const std::string path = (dir / "unit7.txt").string();
  const auto result = run_in_child([&path] {
    textio::channels_start();
    textio::run_close_all();
    textio::unit_open(7, path);
    textio::free_line_begin(7);
    textio::free_put_text("never flushed");
    textio::free_line_end();
    textio::run_close_all();
    // Still connected: the second call did not close (or flush) it.
    if (!textio::ending_state_of_run.unit(7).connected()) std::abort();
  });
  EXPECT_TRUE(result.exited_with(0)) << result.describe();
  // The empty file shows that the line ended on unit 7 was never flushed.
  EXPECT_EQ(test_support::read_file(dir / "unit7.txt"), "");
}

// run_stop with text writes "STOP <text> statement executed" to standard error and exits with 0.
// With an empty text it writes nothing there, but whole lines on unit 6 are still flushed.
TEST(RunStop, StopTextGoesToStandardError) {
  const auto with_text = run_in_child([] {
    textio::run_start();
    textio::run_stop("done");
  });
  EXPECT_TRUE(with_text.exited_with(0)) << with_text.describe();
  EXPECT_EQ(with_text.err, "STOP done statement executed\n");

  const auto without_text = run_in_child([] {
    textio::run_start();
    textio::free_line_begin(6);
    textio::free_put_text("last line");
    textio::free_line_end();
    textio::run_stop("");
  });
  EXPECT_TRUE(without_text.exited_with(0)) << without_text.describe();
  EXPECT_EQ(without_text.err, "");
  EXPECT_EQ(without_text.out, " last line\n");
}

TEST(RunStop, OutputThatCannotBeWrittenIsAFailureNotSuccess) {
  // The case is skipped where the platform offers no full device to write to.
  TALLYWEAVE_SKIP_WITHOUT(test_support::full_device());
  const auto result = run_in_child(
      [] {
        textio::run_start();
        textio::free_line_begin(6);
        textio::free_put_text("lost");
        textio::free_line_end();
        textio::run_stop("");
      },
      {}, test_support::child_options{}.with_stdout(test_support::output_sink::dev_full));
  // Standard output refuses every write with ENOSPC, so the flush made by run_stop fails. The run
  // then ends through the failure report and SIGABRT, not with exit code 0.
  EXPECT_TRUE(result.killed_by(SIGABRT)) << result.describe();
  EXPECT_EQ(result.err,
            "flush: No space left on device\n"
            "apparent state: unit 6 (unnamed)\n"
            "last format: list io\n"
            "lately writing direct formatted external IO\n");
}

// run_abend writes its message and a line end. The soft ending exits with code 1; the hard ending
// is killed by SIGABRT.
TEST(RunAbend, SoftAndHardEndings) {
  EXPECT_EXIT(
      {
        textio::channels_start();
        textio::run_abend("Interrupt", textio::ending::soft);
      },
      testing::ExitedWithCode(1), exact_text("Interrupt\n"));
  EXPECT_EXIT(
      {
        textio::channels_start();
        textio::run_abend("Floating Exception", textio::ending::hard);
      },
      testing::KilledBySignal(SIGABRT), exact_text("Floating Exception\n"));
}

// After run_start, a handled signal writes its message, flushes only whole lines and ends as its
// row says. SIGFPE and SIGABRT end hard, SIGINT and SIGTERM end soft.
TEST(RunStart, HandledSignalsReportAndEnd) {
  struct signal_case {
    int signal;
    const char* message;
    test_support::process_end end;
  };
  const signal_case cases[] = {
      {SIGFPE, "Floating Exception\n", test_support::killed(SIGABRT)},
      {SIGABRT, "IOT Trap\n", test_support::killed(SIGABRT)},
      {SIGINT, "Interrupt\n", test_support::exited(1)},
      {SIGTERM, "Killed\n", test_support::exited(1)},
  };
  for (const signal_case& test_case : cases) {
    SCOPED_TRACE(test_case.message);
    // The signal is copied into a local, so the lambda captures a plain int by value.
    const int signal_number = test_case.signal;
    const auto result = run_in_child([signal_number] {
      textio::run_start();
      textio::free_line_begin(6);
      textio::free_put_text("whole line");
      textio::free_line_end();
      textio::free_line_begin(6);
      textio::free_put_text("half a line");
      std::raise(signal_number);
    });
    EXPECT_EQ(result.end, test_case.end) << result.describe();
    EXPECT_EQ(result.err, test_case.message);
    // The half line begun before the signal was never ended, so only the whole line appears.
    EXPECT_EQ(result.out, " whole line\n");
  }
}

// Every row of the table of signal facts is what the program does with
// that signal: a message and its ending, a silent ending by the same
// signal, or nothing at all. (A row changed is a behaviour changed.)
TEST(SignalFacts, EachRowIsWhatTheRunDoes) {
  // Every row of kSignalFacts is run, so a row added to the table is checked without any change
  // here.
  for (const textio::signal_fact& fact : textio::kSignalFacts) {
    // A fault of the processor raised here is a signal sent, like any
    // other; SIGPIPE, SIGHUP and the rest end alike.
    SCOPED_TRACE(fact.number);
    const int signal_number = fact.number;
    const auto result = run_in_child([signal_number] {
      textio::run_start();
      std::raise(signal_number);
      // run_stop is reached only when the signal is ignored, which gives exit code 0.
      textio::run_stop("");
    });
    switch (fact.answer) {
      case textio::signal_answer::message_and_ending:
        EXPECT_EQ(result.err, std::string(fact.message) + "\n");
        // A hard ending is expected as death by SIGABRT, a soft one as exit code 1.
        EXPECT_EQ(result.end, fact.how == textio::ending::hard ? test_support::killed(SIGABRT)
                                                               : test_support::exited(1));
        break;
      case textio::signal_answer::silent_ending:
        EXPECT_EQ(result.err, "");
        // A silent ending kills the process by the very signal it raised, with nothing on standard
        // error.
        EXPECT_EQ(result.end, test_support::killed(signal_number));
        break;
      case textio::signal_answer::ignored:
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.end, test_support::exited(0));
        break;
    }
  }
}

// SIGINT is already ignored when the child starts, and run_start keeps it that way. The raise does
// nothing, and stop exits with 0 and writes no message.
TEST(RunStart, IgnoredInterruptStaysIgnored) {
  const auto result = run_in_child(
      [] {
        textio::run_start();
        std::raise(SIGINT);
        textio::run_stop("");
      },
      {}, test_support::child_options{}.with_signal(SIGINT, test_support::disposition::ignored));
  EXPECT_TRUE(result.exited_with(0)) << result.describe();
  EXPECT_EQ(result.err, "");
}

// A hold (the flush's way of keeping the signals off without a system
// call) puts a signal sent meanwhile off until it ends; the signal is then
// answered as ever, the report file finished behind its whole lines.
TEST(SignalsHeld, SignalSentDuringAHoldIsAnsweredAsItEnds) {
  test_support::temp_dir dir;
  const std::string path = (dir / "unit7.txt").string();
  // SIGTERM is answered with its message and a soft ending; SIGSEGV ends silently by itself. Both
  // wait for the hold to end.
  for (const int signal_number : {SIGTERM, SIGSEGV}) {
    SCOPED_TRACE(signal_number);
    const auto result = run_in_child([&path, signal_number] {
      textio::run_start();
      textio::unit_open(7, path);
      textio::free_text_line(7, "whole line");
      {
        // The hold lasts until the closing brace; the signal raised inside is answered when it
        // ends.
        const textio::signals_held held;
        std::raise(signal_number);
        // Still here: the signal waits for the hold's end.
        textio::free_text_line(7, "line written during the hold");
      }
      // This line is never reached, because the pending signal is answered as the hold ends,
      // before it.
      textio::free_text_line(7, "never written");
    });
    EXPECT_EQ(result.err, signal_number == SIGTERM ? "Killed\n" : "") << result.describe();
    EXPECT_EQ(result.end,
              signal_number == SIGTERM ? test_support::exited(1) : test_support::killed(SIGSEGV));
    // In both cases the file keeps the two whole lines, so even the silent SIGSEGV ending finishes
    // the report file.
    EXPECT_EQ(test_support::read_file(path), " whole line\n line written during the hold\n");
  }
}

// A fault of the processor inside a hold is not put off (it would come
// straight back): it reaches its handler, which finishes the report file.
TEST(SignalsHeld, FaultOfTheProcessorReachesItsHandler) {
  test_support::temp_dir dir;
  const std::string path = (dir / "unit7.txt").string();
  const auto result = run_in_child([&path] {
    textio::run_start();
    textio::unit_open(7, path);
    textio::free_text_line(7, "whole line");
    // One page of memory mapped with no access at all makes the write below fault at once.
    const long page = ::sysconf(_SC_PAGESIZE);
    void* guarded = ::mmap(nullptr, static_cast<std::size_t>(page), PROT_NONE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // Exit code 2 marks a failed mapping, keeping it apart from the expected SIGSEGV.
    if (guarded == MAP_FAILED) std::_Exit(2);
    // The hold starts just before the fault, so a fault that was put off would leave the process
    // stuck on it.
    const textio::signals_held held;
    *static_cast<volatile char*>(guarded) = 1;
    // Exit code 3 is reached only if the write did not fault.
    std::_Exit(3);
  });
  EXPECT_EQ(result.end, test_support::killed(SIGSEGV)) << result.describe();
  // Only the whole line written before the fault is in the file, finished by the SIGSEGV handler.
  EXPECT_EQ(test_support::read_file(path), " whole line\n");
}

}  // namespace
