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
// Header only: the end-to-end targets are built one source file each.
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
inline subject subject_of(std::int32_t count, std::size_t short_old_report_bytes) {
  subject s;
  s.count = count;
  program_result result = run_program(fault_checks::fault_run().with_stdin(s.typed_count()));
  EXPECT_TRUE(result.exited_with(0)) << result.describe();
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(result.report_file.is_regular_with(result.out))
      << "kofa.txt differs from standard output after a normal run";
  s.full = std::move(result.out);
  s.dialogue_size = reference_schedule::dialogue(count).size();
  s.old_reports = {fault_checks::old_report_lines(short_old_report_bytes),
                   fault_checks::old_report_lines(s.full.size() + kLongerThanOutputBytes)};
  return s;
}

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
inline facility report_file_moments() { return system_call_stops(); }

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
inline bool report_reached(int report_fd, std::size_t offset) {
  char byte = kOldReportFiller;
  return ::pread(report_fd, &byte, 1, static_cast<off_t>(offset)) == 1 && byte != kOldReportFiller;
}

// The older file's line ends are no filler: an offset on one moves to the
// filler byte before it.
inline std::size_t on_filler(const std::string& old_report, std::size_t offset) {
  const bool on_line_end = offset < old_report.size() && old_report[offset] != kOldReportFiller;
  return on_line_end ? offset - 1 : offset;
}

struct watched_result {
  program_result result;
  bool signal_sent = false;
};

// Ends the calling process as a child ended whose wait status is
// `status`: with its exit status, or by its signal.
[[noreturn]] inline void end_alike(int status) {
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
  }
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}

// run_program, with `signal` sent once kofa.txt has received the byte at
// `offset`. The run's setups must leave kofa.txt holding filler at `offset`
// (see on_filler) or ending before it.
//
// Nothing holds back a run whose report file is a regular file, so the
// run's child forks the program, stopped at its system calls, and sends
// the signal at the first stop where the byte is there: the program is
// certainly still running then, however busy the machine. The child ends
// as the program did, and says on a pipe whether the signal went out.
inline watched_result run_signalled_at_report_byte(const program_run& run, int signal,
                                                   std::size_t offset) {
  watched_result watched;
  cloexec_pipe sent_pipe;
  std::string report_path;
  const auto note_report = [&](const std::filesystem::path& directory) {
    report_path = (directory / kReportFileName).string();
  };
  // In the run's child, last before exec: the program's parent never
  // returns; the program itself does, to be exec'd.
  const auto trace_program = [&] {
    const pid_t program = ::fork();
    if (program < 0) ::_exit(127);
    if (program == 0) {
      stop_at_system_calls_or_exit();
      return;
    }
    const int report_fd = ::open(report_path.c_str(), O_RDONLY | O_CLOEXEC);
    int status = 0;
    const bool sent = report_fd >= 0 &&
                      signal_at_a_system_call(
                          program, [&] { return report_reached(report_fd, offset); }, signal,
                          &status);
    if (sent) {
      const char mark = 's';
      (void)!::write(sent_pipe.write_end, &mark, 1);
      while (::waitpid(program, &status, 0) < 0 && errno == EINTR) {
      }
    }
    end_alike(status);
  };
  // The program itself is traced, never a command that runs it.
  program_run traced = run;
  traced.runner.clear();
  watched.result = run_program(traced.with_setup(note_report).running_at_exec(trace_program));
  sent_pipe.close_write();
  char mark = 0;
  watched.signal_sent = ::read(sent_pipe.read_end, &mark, 1) == 1;
  return watched;
}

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
    std::string text = std::string(kind.name) + " after " + std::to_string(at_byte) +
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
inline std::size_t last_held_byte(const subject& s) { return s.full.size() - kSmallPipe - 1; }

// Trial `index` of a run of random-moment trials: the moment alternates
// between the console's output and kofa.txt's, and within each the older
// report file between the long one and the short one.
inline trial random_moment_trial(const signal_ending& kind, const subject& s, int index,
                                 std::mt19937& random) {
  trial t{kind};
  t.when = index % 2 == 0 ? moment::console_output : moment::report_file_output;
  t.old_report = &s.old_reports[(index / 2) % 2 == 0 ? 1 : 0];
  if (t.when == moment::console_output) {
    t.at_byte = std::uniform_int_distribution<std::size_t>(1, last_held_byte(s))(random);
  } else {
    const std::size_t byte = std::uniform_int_distribution<std::size_t>(
        banner_and_prompt().size(), s.full.size() - kReportFileEnd)(random);
    t.at_byte = on_filler(*t.old_report, byte);
  }
  return t;
}

// A stalled-console trial: often a console that takes nothing at all, else
// a random byte; the older report file longer than the output.
inline trial stalled_console_trial(const signal_ending& kind, const subject& s,
                                   std::mt19937& random) {
  trial t{kind};
  t.when = moment::stalled_console;
  t.old_report = &s.old_reports[1];
  if (std::uniform_real_distribution<double>(0, 1)(random) >= kConsoleTakingNothing) {
    t.at_byte = std::uniform_int_distribution<std::size_t>(1, last_held_byte(s))(random);
  }
  t.settle = std::chrono::milliseconds(std::uniform_int_distribution<std::int64_t>(
      kShortestSettle.count(), kLongestSettle.count())(random));
  return t;
}

inline program_run base_run(const subject& s, const trial& t) {
  return fault_checks::fault_run()
      .with_stdin(s.typed_count())
      .with_setup(report_file_holding(*t.old_report))
      .with_timeout(kTrialTimeout);
}

inline watched_result run_trial(const subject& s, const trial& t) {
  watched_result watched;
  switch (t.when) {
    case moment::report_file_output:
      return run_signalled_at_report_byte(base_run(s, t), t.kind.signal, t.at_byte);
    case moment::console_output:
      watched.result =
          run_program(base_run(s, t)
                          .with_stdout(output_sink::pipe)
                          .with_stdout_pipe_capacity(kSmallPipe)
                          .sending(signal_event::once_held(t.kind.signal, t.at_byte)));
      break;
    case moment::stalled_console: {
      // Seen blocked on the full pipe, then a random while later.
      signal_event held = signal_event::once_held(t.kind.signal, t.at_byte);
      held.delay = t.settle;
      watched.result = run_program(base_run(s, t)
                                       .stalling_stdout_after(t.at_byte)
                                       .with_stdout_pipe_capacity(kSmallPipe)
                                       .with_stderr(output_sink::pipe)
                                       .sending(held));
      break;
    }
  }
  watched.signal_sent = watched.result.signals_sent == 1;
  return watched;
}

// A run held back on a stalled console answers at once: the message within
// kMessageWithin, the end within kEndWithin; and kofa.txt keeps at least the
// dialogue, written before the console's reports filled the pipe.
inline std::string stalled_console_problem(const subject& s, const trial& t,
                                           const watched_result& watched) {
  const program_result& result = watched.result;
  if (!watched.signal_sent) return {};
  if (!t.kind.message.empty()) {
    const auto to_message = result.stderr_delay_after_signal();
    if (!to_message || *to_message > fault_checks::kMessageWithin) {
      return "the message did not come within " +
             std::to_string(fault_checks::kMessageWithin.count()) + " ms";
    }
  }
  const auto to_end = result.end_delay_after_signal();
  if (!to_end || *to_end > fault_checks::kEndWithin) {
    return "the run did not end within " + std::to_string(fault_checks::kEndWithin.count()) +
           " ms of the signal";
  }
  if (result.report_file.bytes.size() < s.dialogue_size) return "kofa.txt lost lines of the dialogue";
  return {};
}

// The trial's outcome, or none (and a failure) when the run is not
// acceptable.
inline std::optional<signal_outcome> check_trial(const subject& s, const trial& t,
                                                 const watched_result& watched) {
  const program_result& result = watched.result;
  const std::string banner = banner_and_prompt();
  signal_trial judged;
  judged.message = t.kind.message;
  judged.ending = t.kind.end;
  judged.full = s.full;
  judged.old_report = *t.old_report;
  judged.banner = banner;
  judged.dialogue_size = s.dialogue_size;
  judged.trigger = t.when == moment::report_file_output ? signal_trigger::report_byte
                                                        : signal_trigger::console_byte;
  judged.at_byte = t.at_byte;
  judged.console_stalled = t.when == moment::stalled_console;
  // The run is held on the console at the trial's byte until the signal is
  // sent: it always comes in time.
  judged.console_bytes_in_time = s.full.size();
  signal_trial_run run;
  run.signal_sent = watched.signal_sent;
  run.end = result.end;
  run.out = result.out;
  run.err = result.err;
  if (result.report_file.kind == file_kind::regular) run.report = result.report_file.bytes;
  const signal_verdict verdict = judge_signal_trial(judged, run);
  std::string problem = verdict.ok() ? std::string() : verdict.problem();
  if (problem.empty() && t.when == moment::stalled_console) {
    problem = stalled_console_problem(s, t, watched);
  }
  if (!problem.empty()) {
    ADD_FAILURE() << problem << "\n" << result.describe();
    return std::nullopt;
  }
  return verdict.outcome();
}

// A report-file trial's signal is sent mid-run, at the byte it names, so
// it always takes effect.
inline std::optional<signal_outcome> run_and_check(const subject& s, const trial& t) {
  const std::optional<signal_outcome> ended = check_trial(s, t, run_trial(s, t));
  if (t.when == moment::report_file_output) {
    EXPECT_NE(ended, signal_outcome::after_the_end) << "the signal came after the run's end";
  }
  return ended;
}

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
