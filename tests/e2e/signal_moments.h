// Signals at random moments of a large output, over an older, longer
// kofa.txt: the trials of the fault tests and of the soak. A trial sends its
// signal once the console has received a random number of bytes and the run
// is seen held there (the console pipe read no further, full, the program
// blocked on it), or once
// kofa.txt has received a random byte (the program is stopped at each of
// its system calls and the file looked at there), or once a console that
// stops taking anything at a random byte is full.
// The signal trials' judge says whether the run left acceptable outputs and
// when the signal took effect.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include "e2e/fault_checks.h"
#include "e2e/reference_schedule.h"
#include "support/platform.h"
#include "support/program_run.h"
#include "support/signal_trial.h"

namespace signal_moments {

using namespace test_support;
using fault_checks::kOldReportFiller;
using fault_checks::signal_ending;

// The console pipe's capacity: a writer held back there blocks early.
inline constexpr int kSmallPipe = 4096;
// The report file's last buffers go out as it is closed, moments before the
// stop blocks the signals for good: a signal sent when one of them shows
// would mostly come too late, so report-file trials stop short of them.
inline constexpr std::size_t kReportFileEnd = std::size_t{1} << 19;
inline constexpr std::chrono::milliseconds kTrialTimeout{60'000};
// The older report file longer than the whole output by this much.
inline constexpr std::size_t kLongerThanOutputBytes = std::size_t{1} << 20;
// A stalled-console trial's signal comes this long after the console is
// seen full (a random moment within).
inline constexpr std::chrono::milliseconds kShortestSettle{50};
inline constexpr std::chrono::milliseconds kLongestSettle{300};
// The share of stalled-console trials whose console takes nothing at all.
inline constexpr double kConsoleTakingNothing = 0.25;

// A count whose runs the trials signal: its whole output, where its reports
// begin, and two older report files, one shorter than what a run writes
// and one longer than the whole output.
struct subject {
  std::int32_t count = 0;
  std::string full;
  std::size_t dialogue_size = 0;
  std::array<std::string, 2> old_reports;

  std::string typed_count() const { return std::to_string(count) + "\n"; }
};

// Takes the whole output from a normal run, which must end well.
subject subject_of(std::int32_t count, std::size_t short_old_report_bytes);

// ---- Signals sent when the report file has received a given byte ----
//
// The harness sends signals on what the console shows; the console's last
// buffer goes out only at the stop, so it cannot tell when the report file
// is being written. The run is looked at through kofa.txt itself instead:
// the older file is made of a filler the program never writes, so the byte
// at an offset shows whether the program's output has reached it.

// The report-file trials stop the run at its system calls to find it
// mid-output (support/platform.h); where the system lacks or refuses that,
// they skip.
facility report_file_moments();

// A pipe whose ends close on exec; closed when destroyed.
struct cloexec_pipe {
  int read_end = -1;
  int write_end = -1;
  cloexec_pipe() {
    int ends[2];
    if (pipe_closing_on_exec(ends) == 0) {
      read_end = ends[0];
      write_end = ends[1];
    } else {
      ADD_FAILURE() << "pipe2 failed";
    }
  }
  ~cloexec_pipe() {
    close_read();
    close_write();
  }
  void close_read() { close_fd(read_end); }
  void close_write() { close_fd(write_end); }
  cloexec_pipe(const cloexec_pipe&) = delete;
  cloexec_pipe& operator=(const cloexec_pipe&) = delete;

 private:
  static void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// The report file has received the byte at `offset`: it is there and is no
// filler.
bool report_reached(int report_fd, std::size_t offset);

// The older file's line ends are no filler: an offset on one moves to the
// filler byte before it.
std::size_t on_filler(const std::string& old_report, std::size_t offset);

struct watched_result {
  program_result result;
  bool signal_sent = false;
};

// Ends the calling process as a child ended whose wait status is
// `status`: with its exit status, or by its signal.
[[noreturn]] void end_alike(int status);

// run_program, with `signal` sent once kofa.txt has received the byte at
// `offset`. The run's setups must leave kofa.txt holding filler at `offset`
// (see on_filler) or ending before it.
//
// Nothing holds back a run whose report file is a regular file, so the
// run's child forks the program, stopped at its system calls, and sends
// the signal at the first stop where the byte is there: the program is
// certainly still running then, however busy the machine. The child ends
// as the program did, and says on a pipe whether the signal went out.
watched_result run_signalled_at_report_byte(const program_run& run, int signal, std::size_t offset);

// ---- Trials ----

// Where the run is when the signal comes.
enum class moment {
  console_output,      // held back on a full console pipe at a random byte
  report_file_output,  // once kofa.txt has received a random byte
  stalled_console,     // the console stopped taking anything at a random byte
};

struct trial {
  signal_ending kind;
  moment when = moment::console_output;
  std::size_t at_byte = 0;
  const std::string* old_report = nullptr;
  std::chrono::milliseconds settle{0};  // stalled console: from full to the signal

  std::string describe() const {
    std::string text =
        std::string(kind.name) + " after " + std::to_string(at_byte) +
        (when == moment::report_file_output ? " bytes of kofa.txt" : " console bytes");
    if (when == moment::stalled_console) {
      text += ", the console stalled there, " + std::to_string(settle.count()) + " ms";
    }
    return text + ", older report file of " + std::to_string(old_report->size()) + " bytes";
  }
};

// The last console byte at which a run can be held: from there on more
// than the small pipe takes is left to write, so the run blocks on its
// console and cannot end before the signal.
std::size_t last_held_byte(const subject& s);

// Trial `index` of a run of random-moment trials: the moment alternates
// between the console's output and kofa.txt's, and within each the older
// report file between the long one and the short one.
trial random_moment_trial(const signal_ending& kind, const subject& s, int index,
                          std::mt19937& random);

// A stalled-console trial: often a console that takes nothing at all, else
// a random byte; the older report file longer than the output.
trial stalled_console_trial(const signal_ending& kind, const subject& s, std::mt19937& random);

program_run base_run(const subject& s, const trial& t);

watched_result run_trial(const subject& s, const trial& t);

// A run held back on a stalled console answers at once: the message within
// kMessageWithin, the end within kEndWithin; and kofa.txt keeps at least the
// dialogue, written before the console's reports filled the pipe.
std::string stalled_console_problem(const subject& s, const trial& t,
                                    const watched_result& watched);

// The trial's outcome, or none (and a failure) when the run is not
// acceptable.
std::optional<signal_outcome> check_trial(const subject& s, const trial& t,
                                          const watched_result& watched);

// A report-file trial's signal is sent mid-run, at the byte it names, so
// it always takes effect.
std::optional<signal_outcome> run_and_check(const subject& s, const trial& t);

// How the trials of one signal ended.
class tally {
 public:
  void count(std::optional<signal_outcome> ended) {
    if (ended) ++ends_[*ended];
    ++trials_;
  }
  int of(signal_outcome ended) const {
    const auto found = ends_.find(ended);
    return found == ends_.end() ? 0 : found->second;
  }
  int trials() const { return trials_; }
  // "SIGINT: 8 trials; ended during the console's output 3, ..."
  void print(std::string_view what) const {
    std::cout << what << ": " << trials_ << " trials; ended";
    const char* separator = " ";
    for (const auto& [ended, trials] : ends_) {
      std::cout << separator << outcome_name(ended) << " " << trials;
      separator = ", ";
    }
    std::cout << "\n";
  }

 private:
  std::map<signal_outcome, int> ends_;
  int trials_ = 0;
};

}  // namespace signal_moments
