// Signals at random moments of a large output, over an older, longer
// kofa.txt: the trials of the fault tests and of the soak. A trial sends its
// signal once the console has received a random number of bytes (the
// console pipe is read no further, so the run is held there), or once
// kofa.txt has received a random byte (a watcher looks at the file itself),
// or once a console that stops taking anything at a random byte is full.
// The signal trials' judge says whether the run left acceptable outputs and
// when the signal took effect.
// Header only: the end-to-end targets are built one source file each.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#if __has_include(<sys/syscall.h>)
#include <sys/syscall.h>
#endif
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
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
// A report-file trial whose signal came only after the run had ended (the
// watcher had no processor in time, on a busy machine) is run again.
inline constexpr int kAttemptsPerTrial = 5;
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
// is being written. A watcher thread looks at kofa.txt itself instead: the
// older file is made of a filler the program never writes, so the byte at
// an offset shows whether the program's output has reached it. The signal
// goes through a pidfd, so it can never reach another process once the
// child has ended.

// Without pidfds a signal by pid could reach another process, so the trials
// that need the watcher skip.
inline constexpr facility kProcessDescriptors{
#ifdef SYS_pidfd_open
    true,
#else
    false,
#endif
    "this system has no process descriptors (pidfd) to signal a child safely from a thread"};

#ifdef SYS_pidfd_open
inline int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

inline bool pidfd_send_signal(int pidfd, int signal) {
  return ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
}
#endif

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

// Waits for the child's pid, lets it go on, then sends `signal` once the
// report file has received the byte at `offset` (unless the child has ended
// first). Returns whether the signal was sent.
inline bool watch_and_signal(cloexec_pipe& pid_pipe, cloexec_pipe& go_pipe,
                             const std::filesystem::path& report, std::size_t offset, int signal) {
#ifdef SYS_pidfd_open
  pid_t pid = 0;
  if (::read(pid_pipe.read_end, &pid, sizeof pid) != static_cast<ssize_t>(sizeof pid)) {
    return false;
  }
  const int pidfd = pidfd_open(pid);
  const char go = 'g';
  if (::write(go_pipe.write_end, &go, 1) != 1 || pidfd < 0) {
    if (pidfd >= 0) ::close(pidfd);
    return false;
  }
  const int report_fd = ::open(report.c_str(), O_RDONLY | O_CLOEXEC);
  bool sent = false;
  pollfd ended{pidfd, POLLIN, 0};
  while (report_fd >= 0 && ::poll(&ended, 1, 0) == 0) {
    if (report_reached(report_fd, offset)) {
      sent = pidfd_send_signal(pidfd, signal);
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  if (report_fd >= 0) ::close(report_fd);
  ::close(pidfd);
  return sent;
#else
  static_cast<void>(pid_pipe), static_cast<void>(go_pipe), static_cast<void>(report);
  static_cast<void>(offset), static_cast<void>(signal);
  return false;
#endif
}

struct watched_result {
  program_result result;
  bool signal_sent = false;
};

// run_program, with `prepared` called with the working directory once the
// setups have run, and `before_exec` called in the child just before it
// becomes the program (async-signal-safe calls only; false gives up).
template <class directory_hook, class child_hook>
program_result run_with_hooks(const program_run& run, const directory_hook& prepared,
                              const child_hook& before_exec) {
  program_result result;
  const std::filesystem::path& directory = result.directory.path();
  for (const directory_setup& setup : run.setups) setup(directory);
  prepared(directory);
  const std::string binary = std::filesystem::absolute(run.binary).string();
  std::string program_name = binary;
  char* argv[] = {program_name.data(), nullptr};
  const std::string directory_name = directory.string();
  const auto body = [&] {
    if (before_exec() && ::chdir(directory_name.c_str()) == 0) ::execv(binary.c_str(), argv);
    ::_exit(127);
  };
  static_cast<child_result&>(result) = run_in_child(body, run.stdin_bytes, run);
  result.report_file = snapshot_file(directory / kReportFileName);
  return result;
}

// run_program, with `signal` sent once kofa.txt has received the byte at
// `offset`. The run's setups must leave kofa.txt holding filler at `offset`
// (see on_filler) or ending before it.
inline watched_result run_signalled_at_report_byte(const program_run& run, int signal,
                                                   std::size_t offset) {
  watched_result watched;
  cloexec_pipe pid_pipe;
  cloexec_pipe go_pipe;
  std::thread watcher;
  const auto start_watcher = [&](const std::filesystem::path& directory) {
    watcher = std::thread([&, report = directory / kReportFileName] {
      watched.signal_sent = watch_and_signal(pid_pipe, go_pipe, report, offset, signal);
    });
  };
  // The child announces itself and waits until the watcher holds it by a
  // pidfd.
  const auto announce = [&] {
    const pid_t self = ::getpid();
    char go = 0;
    return ::write(pid_pipe.write_end, &self, sizeof self) == static_cast<ssize_t>(sizeof self) &&
           ::read(go_pipe.read_end, &go, 1) == 1;
  };
  watched.result = run_with_hooks(run, start_watcher, announce);
  pid_pipe.close_write();  // a watcher still waiting for a pid gives up
  if (watcher.joinable()) watcher.join();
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

// Trial `index` of a run of random-moment trials: the moment alternates
// between the console's output and kofa.txt's, and within each the older
// report file between the long one and the short one.
inline trial random_moment_trial(const signal_ending& kind, const subject& s, int index,
                                 std::mt19937& random) {
  trial t{kind};
  t.when = index % 2 == 0 ? moment::console_output : moment::report_file_output;
  t.old_report = &s.old_reports[(index / 2) % 2 == 0 ? 1 : 0];
  if (t.when == moment::console_output) {
    t.at_byte = std::uniform_int_distribution<std::size_t>(1, s.full.size() - 1)(random);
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
    t.at_byte = std::uniform_int_distribution<std::size_t>(1, s.full.size() - 1)(random);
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
                          .sending(signal_event::after_bytes(t.kind.signal, t.at_byte)));
      break;
    case moment::stalled_console:
      watched.result = run_program(
          base_run(s, t)
              .stalling_stdout_after(t.at_byte)
              .with_stdout_pipe_capacity(kSmallPipe)
              .with_stderr(output_sink::pipe)
              .sending(signal_event::when_stdout_stalls(t.kind.signal, t.at_byte, t.settle)));
      break;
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
  // The harness reads the console no further than the trial's byte, so the
  // run can end before the signal only once the rest fits in the pipe.
  judged.console_bytes_in_time = s.full.size() - kSmallPipe;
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

// Runs the trial again while its signal came after the run's end (only a
// report-file trial's watcher can be that late).
inline std::optional<signal_outcome> run_and_check(const subject& s, const trial& t) {
  const int attempts = t.when == moment::report_file_output ? kAttemptsPerTrial : 1;
  std::optional<signal_outcome> ended = signal_outcome::after_the_end;
  for (int attempt = 1; attempt <= attempts && ended == signal_outcome::after_the_end; ++attempt) {
    ended = check_trial(s, t, run_trial(s, t));
  }
  if (t.when == moment::report_file_output) {
    EXPECT_NE(ended, signal_outcome::after_the_end)
        << "the signal never took effect in " << kAttemptsPerTrial << " runs";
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
