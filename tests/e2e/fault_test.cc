// Signals while the program writes its reports: at random moments of the
// console's output and of the report file's, over an older report file that
// is longer than what the run has written. Each handled signal must leave
// its message, its ending, and on both outputs exactly the whole lines
// written before it, with kofa.txt cut behind them. An interrupt ignored at
// start stays ignored during output. (scripts/fault_soak runs many more
// trials of the same kind.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#if __has_include(<sys/syscall.h>)
#include <sys/syscall.h>
#endif
#include <unistd.h>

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
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/fault_checks.h"
#include "e2e/reference_schedule.h"
#include "support/platform.h"
#include "support/program_run.h"
#include "support/signal_trial.h"

namespace test_support {
namespace {

using namespace std::chrono_literals;
using fault_checks::fault_run;
using fault_checks::handled_signal;
using fault_checks::kAbortSignal;
using fault_checks::kArithmeticSignal;
using fault_checks::kInterrupt;
using fault_checks::kOldReportFiller;
using fault_checks::kTermination;
using fault_checks::old_report_lines;
using reference_schedule::first_difference;

// About 8 MB per output: the reports pass through the output buffers many
// times, and a run stays well under a second under the sanitizers.
constexpr std::int32_t kTrialCount = 1000;
constexpr std::uint32_t kSeed = 20240611;
constexpr int kTrialsPerSoftSignal = 8;
constexpr int kTrialsPerHardSignal = 4;
// An older report file shorter than the whole output, and one longer.
constexpr std::size_t kShortOldReportBytes = std::size_t{1} << 20;
constexpr std::size_t kLongerThanOutputBytes = std::size_t{1} << 20;
// The console pipe's capacity: a writer held back there blocks early.
constexpr int kSmallPipe = 4096;
// The report file's last buffers go out as it is closed, moments before the
// stop blocks the signals for good: a signal sent when one of them shows
// would mostly come too late, so report-file trials stop short of them.
constexpr std::size_t kReportFileEnd = std::size_t{1} << 19;
// A report-file trial whose signal came only after the run had ended (the
// watcher had no processor in time, on a busy machine) is run again.
constexpr int kAttemptsPerTrial = 5;
constexpr std::chrono::milliseconds kTrialTimeout = 30s;

std::string typed_count() { return std::to_string(kTrialCount) + "\n"; }

// The whole output of a normal run of kTrialCount, taken once.
const std::string& full_output() {
  static const std::string output = [] {
    const program_result result = run_program(fault_run().with_stdin(typed_count()));
    EXPECT_TRUE(result.exited_with(0)) << result.describe();
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.report_file.is_regular_with(result.out))
        << "kofa.txt differs from standard output after a normal run";
    return result.out;
  }();
  return output;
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

// Without pidfds a signal by pid could reach another process, so the tests
// that need the watcher skip.
constexpr facility kProcessDescriptors{
#ifdef SYS_pidfd_open
    true,
#else
    false,
#endif
    "this system has no process descriptors (pidfd) to signal a child safely from a thread"};

#ifdef SYS_pidfd_open
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

bool pidfd_send_signal(int pidfd, int signal) {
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

#ifdef SYS_pidfd_open
// The report file has received the byte at `offset`: it is there and is no
// filler.
bool report_reached(int report_fd, std::size_t offset) {
  char byte = kOldReportFiller;
  return ::pread(report_fd, &byte, 1, static_cast<off_t>(offset)) == 1 && byte != kOldReportFiller;
}
#endif

// The older file's line ends are no filler: an offset on one moves to the
// filler byte before it.
std::size_t on_filler(const std::string& old_report, std::size_t offset) {
  const bool on_line_end = offset < old_report.size() && old_report[offset] != kOldReportFiller;
  return on_line_end ? offset - 1 : offset;
}

// Waits for the child's pid, lets it go on, then sends `signal` once the
// report file has received the byte at `offset` (unless the child has ended
// first). Returns whether the signal was sent.
bool watch_and_signal(cloexec_pipe& pid_pipe, cloexec_pipe& go_pipe,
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
  const timespec pause{0, 100'000};
  while (report_fd >= 0 && ::ppoll(&ended, 1, &pause, nullptr) == 0) {
    if (report_reached(report_fd, offset)) {
      sent = pidfd_send_signal(pidfd, signal);
      break;
    }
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
watched_result run_signalled_at_report_byte(const program_run& run, int signal,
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
};

struct trial {
  handled_signal kind;
  moment when;
  std::size_t at_byte;
  std::string old_report;

  std::string describe() const {
    return std::string(kind.name) + " after " + std::to_string(at_byte) +
           (when == moment::console_output ? " console bytes" : " bytes of kofa.txt") +
           ", older report file of " + std::to_string(old_report.size()) + " bytes";
  }
};

// Alternates the moments, and the older report file's length within each.
std::vector<trial> random_trials(const handled_signal& kind, int count, std::mt19937& random) {
  const std::string& full = full_output();
  std::uniform_int_distribution<std::size_t> console_byte(1, full.size() - 1);
  std::uniform_int_distribution<std::size_t> report_byte(banner_and_prompt().size(),
                                                         full.size() - kReportFileEnd);
  std::vector<trial> trials;
  for (int i = 0; i < count; ++i) {
    const moment when = i % 2 == 0 ? moment::console_output : moment::report_file_output;
    const std::size_t old_size =
        (i / 2) % 2 == 0 ? full.size() + kLongerThanOutputBytes : kShortOldReportBytes;
    std::string old = old_report_lines(old_size);
    const std::size_t at_byte =
        when == moment::console_output ? console_byte(random) : on_filler(old, report_byte(random));
    trials.push_back({kind, when, at_byte, std::move(old)});
  }
  return trials;
}

program_run base_run(const std::string& old_report) {
  return fault_run()
      .with_stdin(typed_count())
      .with_setup(report_file_holding(old_report))
      .with_timeout(kTrialTimeout);
}

watched_result run_trial(const trial& t) {
  if (t.when == moment::report_file_output) {
    return run_signalled_at_report_byte(base_run(t.old_report), t.kind.signal, t.at_byte);
  }
  watched_result watched;
  watched.result = run_program(base_run(t.old_report)
                                   .with_stdout(output_sink::pipe)
                                   .with_stdout_pipe_capacity(kSmallPipe)
                                   .sending(signal_event::after_bytes(t.kind.signal, t.at_byte)));
  watched.signal_sent = watched.result.signals_sent == 1;
  return watched;
}

void expect_complete_normal_run(const program_result& result) {
  const std::string& full = full_output();
  EXPECT_TRUE(result.exited_with(0)) << result.describe();
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(result.out == full) << first_difference(result.out, full);
  EXPECT_TRUE(result.report_file.is_regular_with(full))
      << first_difference(result.report_file.bytes, full);
}

// The trial's outcome, or none (and a failure) when the run is not
// acceptable.
std::optional<signal_outcome> check_trial(const trial& t, const watched_result& watched) {
  const program_result& result = watched.result;
  const std::string& full = full_output();
  const std::string banner = banner_and_prompt();
  signal_trial judged;
  judged.message = t.kind.message;
  judged.ending = t.kind.end;
  judged.full = full;
  judged.old_report = t.old_report;
  judged.banner = banner;
  judged.dialogue_size = reference_schedule::dialogue(kTrialCount).size();
  judged.trigger = t.when == moment::console_output ? signal_trigger::console_byte
                                                    : signal_trigger::report_byte;
  judged.at_byte = t.at_byte;
  // The harness reads the console no further than the trial's byte, so the
  // run can end before the signal only once the rest fits in the pipe.
  judged.console_bytes_in_time = full.size() - kSmallPipe;
  signal_trial_run run;
  run.signal_sent = watched.signal_sent;
  run.end = result.end;
  run.out = result.out;
  run.err = result.err;
  if (result.report_file.kind == file_kind::regular) run.report = result.report_file.bytes;
  const signal_verdict verdict = judge_signal_trial(judged, run);
  if (!verdict.ok()) {
    ADD_FAILURE() << verdict.problem() << "\n" << result.describe();
    return std::nullopt;
  }
  return verdict.outcome();
}

// Runs the trial again while its signal came after the run's end.
std::optional<signal_outcome> run_and_check(const trial& t) {
  std::optional<signal_outcome> ended = signal_outcome::after_the_end;
  for (int attempt = 1; attempt <= kAttemptsPerTrial && ended == signal_outcome::after_the_end;
       ++attempt) {
    ended = check_trial(t, run_trial(t));
  }
  EXPECT_NE(ended, signal_outcome::after_the_end)
      << "the signal never took effect in " << kAttemptsPerTrial << " runs";
  return ended;
}

void run_trials(const handled_signal& kind, int count) {
  TALLYWEAVE_SKIP_WITHOUT(kPipeCapacity);
  TALLYWEAVE_SKIP_WITHOUT(kProcessDescriptors);
  std::mt19937 random(kSeed + static_cast<std::uint32_t>(kind.signal));
  std::map<signal_outcome, int> tally;
  for (const trial& t : random_trials(kind, count, random)) {
    SCOPED_TRACE(t.describe());
    if (const std::optional<signal_outcome> ended = run_and_check(t)) ++tally[*ended];
  }
  std::cout << kind.name << ": " << count << " trials; ended";
  const char* separator = " ";
  for (const auto& [ended, trials] : tally) {
    std::cout << separator << outcome_name(ended) << " " << trials;
    separator = ", ";
  }
  std::cout << "\n";
}

TEST(SignalsDuringOutput, InterruptLeavesWholeLinesOnBothOutputs) {
  run_trials(kInterrupt, kTrialsPerSoftSignal);
}

TEST(SignalsDuringOutput, TerminationLeavesWholeLinesOnBothOutputs) {
  run_trials(kTermination, kTrialsPerSoftSignal);
}

TEST(SignalsDuringOutput, AbortFromOutsideLeavesWholeLinesOnBothOutputs) {
  run_trials(kAbortSignal, kTrialsPerHardSignal);
}

TEST(SignalsDuringOutput, ArithmeticSignalLeavesWholeLinesOnBothOutputs) {
  run_trials(kArithmeticSignal, kTrialsPerHardSignal);
}

// The console's last buffer goes out at the stop, after kofa.txt has been
// written, cut and closed. A signal that comes while that last write is held
// back on a full pipe still gets its message and its ending, and both
// outputs are complete. (The console's last write is longer than the pipe
// holds: the full output is not a whole number of buffers.)
TEST(SignalsDuringOutput, SignalDuringTheStopsFlushLeavesBothOutputsComplete) {
  TALLYWEAVE_SKIP_WITHOUT(kPipeCapacity);
  const std::string& full = full_output();
  const std::string old = old_report_lines(full.size() + kLongerThanOutputBytes);
  for (const handled_signal& kind : {kInterrupt, kTermination, kAbortSignal, kArithmeticSignal}) {
    SCOPED_TRACE(kind.name);
    const program_result result = run_program(
        base_run(old)
            .with_stdout(output_sink::pipe)
            .with_stdout_pipe_capacity(kSmallPipe)
            .sending(signal_event::after_bytes(kind.signal, full.size() - kSmallPipe - 1)));
    EXPECT_EQ(result.signals_sent, 1u);
    EXPECT_EQ(result.end, kind.end) << result.describe();
    EXPECT_EQ(result.err, kind.message);
    EXPECT_TRUE(result.out == full) << first_difference(result.out, full);
    EXPECT_TRUE(result.report_file.is_regular_with(full))
        << first_difference(result.report_file.bytes, full);
  }
}

// ---- An interrupt ignored at start ----

TEST(SignalsDuringOutput, IgnoredInterruptStaysIgnoredOnTheConsolesOutput) {
  TALLYWEAVE_SKIP_WITHOUT(kPipeCapacity);
  const std::size_t full_size = full_output().size();
  const program_result result =
      run_program(base_run(old_report_lines(full_size + kLongerThanOutputBytes))
                      .with_signal(SIGINT, disposition::ignored)
                      .with_stdout(output_sink::pipe)
                      .with_stdout_pipe_capacity(kSmallPipe)
                      .sending(signal_event::after_bytes(SIGINT, 1))
                      .sending(signal_event::after_bytes(SIGINT, full_size / 3))
                      .sending(signal_event::after_bytes(SIGINT, 2 * full_size / 3))
                      .sending(signal_event::after_bytes(SIGINT, full_size - kSmallPipe - 1)));
  EXPECT_EQ(result.signals_sent, 4u);
  expect_complete_normal_run(result);
}

TEST(SignalsDuringOutput, IgnoredInterruptStaysIgnoredOnTheReportFilesOutput) {
  TALLYWEAVE_SKIP_WITHOUT(kProcessDescriptors);
  const std::size_t full_size = full_output().size();
  const std::string old = old_report_lines(full_size + kLongerThanOutputBytes);
  // Run again if the watcher had no processor in time to send the signal.
  bool sent = false;
  for (int attempt = 1; attempt <= kAttemptsPerTrial && !sent; ++attempt) {
    const watched_result watched =
        run_signalled_at_report_byte(base_run(old).with_signal(SIGINT, disposition::ignored),
                                     SIGINT, on_filler(old, full_size / 2));
    sent = watched.signal_sent;
    expect_complete_normal_run(watched.result);
  }
  EXPECT_TRUE(sent);
}

}  // namespace
}  // namespace test_support
