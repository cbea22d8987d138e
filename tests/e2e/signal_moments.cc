/*
 * Builds and judges runs that get a signal at a chosen moment: at a byte of console output, at a
 * byte of the report file, or while the console pipe is stalled. subject_of first takes the full
 * expected output from an undisturbed run, along with a short and a long old report for the report
 * file to start with. A trial picks a moment, a byte and an old report, run_trial starts the
 * matching kind of run, and check_trial passes the result to judge_signal_trial. Report-byte
 * trials fork a tracer inside the run's child, which sends the signal at a system call once the
 * byte has been written.
 */
#include "e2e/signal_moments.h"

namespace signal_moments {

subject subject_of(std::int32_t count, std::size_t short_old_report_bytes) {
  subject s;
  s.count = count;
  // The full output comes from the program itself, accepted only after a clean exit with the
  // report file equal to standard output.
  program_result result = run_program(fault_checks::fault_run().with_stdin(s.typed_count()));
  EXPECT_TRUE(result.exited_with(0)) << result.describe();
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(result.report_file.is_regular_with(result.out))
      << "kofa.txt differs from standard output after a normal run";
  s.full = std::move(result.out);
  s.dialogue_size = reference_schedule::dialogue(count).size();
  // One old report of the given short length, and one longer than the whole output by
  // kLongerThanOutputBytes.
  s.old_reports = {fault_checks::old_report_lines(short_old_report_bytes),
                   fault_checks::old_report_lines(s.full.size() + kLongerThanOutputBytes)};
  return s;
}

facility report_file_moments() { return system_call_stops(); }

bool report_reached(int report_fd, std::size_t offset) {
  // Starting with the filler byte makes a failed or short pread read as "not reached"; the byte
  // counts as reached once the old report's filler there has been overwritten.
  char byte = kOldReportFiller;
  return ::pread(report_fd, &byte, 1, static_cast<off_t>(offset)) == 1 && byte != kOldReportFiller;
}

std::size_t on_filler(const std::string& old_report, std::size_t offset) {
  // When the chosen offset falls on a byte of the old report that is not filler, the trial watches
  // the byte before it instead, which can be seen to change.
  const bool on_line_end = offset < old_report.size() && old_report[offset] != kOldReportFiller;
  return on_line_end ? offset - 1 : offset;
}

[[noreturn]] void end_alike(int status) {
  // The tracer ends the same way the program did: a killing signal is reset to its default,
  // unblocked and raised again. Otherwise the exit code is passed on, with 127 when the program
  // neither exited nor was killed.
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

watched_result run_signalled_at_report_byte(const program_run& run, int signal,
                                            std::size_t offset) {
  watched_result watched;
  cloexec_pipe sent_pipe;
  std::string report_path;
  // Runs during setup and records the report path the tracer will need.
  const auto note_report = [&](const std::filesystem::path& directory) {
    report_path = (directory / kReportFileName).string();
  };
  // In the run's child, last before exec: the program's parent never
  // returns; the program itself does, to be exec'd.
  const auto trace_program = [&] {
    // The forked child stops itself for tracing and returns so that it is the one exec'd. The
    // parent traces it, signals it at the first system call after the watched byte is reached, and
    // ends as the program did, so the harness sees the program's own ending.
    const pid_t program = ::fork();
    if (program < 0) ::_exit(127);
    if (program == 0) {
      stop_at_system_calls_or_exit();
      return;
    }
    const int report_fd = ::open(report_path.c_str(), O_RDONLY | O_CLOEXEC);
    int status = 0;
    const bool sent =
        report_fd >= 0 &&
        signal_at_a_system_call(
            program, [&] { return report_reached(report_fd, offset); }, signal, &status);
    if (sent) {
      const char mark = 's';
      (void)!::write(sent_pipe.write_end, &mark, 1);
      // Waits for the program's final status, retrying when the wait is interrupted.
      while (::waitpid(program, &status, 0) < 0 && errno == EINTR) {
      }
    }
    end_alike(status);
  };
  // The program itself is traced, never a command that runs it.
  program_run traced = run;
  // With no runner, the process exec'd after the hook is the program itself.
  traced.runner.clear();
  watched.result = run_program(traced.with_setup(note_report).running_at_exec(trace_program));
  // Once the test's write end is closed, the read gets either the mark or end of file when no mark
  // was written.
  sent_pipe.close_write();
  char mark = 0;
  watched.signal_sent = ::read(sent_pipe.read_end, &mark, 1) == 1;
  return watched;
}

// Leaves kSmallPipe + 1 bytes of output after this point, so a run held on the small pipe can
// still be at this byte.
std::size_t last_held_byte(const subject& s) { return s.full.size() - kSmallPipe - 1; }

trial random_moment_trial(const signal_ending& kind, const subject& s, int index,
                          std::mt19937& random) {
  trial t{kind};
  // Even indexes use console bytes and odd ones use report bytes; (index / 2) % 2 picks the long
  // old report for indexes 0, 1, 4, 5… and the short one for 2, 3, 6, 7…, so every four indexes
  // cover all four pairings.
  t.when = index % 2 == 0 ? moment::console_output : moment::report_file_output;
  t.old_report = &s.old_reports[(index / 2) % 2 == 0 ? 1 : 0];
  if (t.when == moment::console_output) {
    t.at_byte = std::uniform_int_distribution<std::size_t>(1, last_held_byte(s))(random);
  } else {
    // The byte lies between the end of the banner and kReportFileEnd bytes before the end of the
    // output.
    const std::size_t byte = std::uniform_int_distribution<std::size_t>(
        banner_and_prompt().size(), s.full.size() - kReportFileEnd)(random);
    t.at_byte = on_filler(*t.old_report, byte);
  }
  return t;
}

trial stalled_console_trial(const signal_ending& kind, const subject& s, std::mt19937& random) {
  trial t{kind};
  t.when = moment::stalled_console;
  t.old_report = &s.old_reports[1];
  // With chance kConsoleTakingNothing, at_byte keeps the value the trial starts with.
  if (std::uniform_real_distribution<double>(0, 1)(random) >= kConsoleTakingNothing) {
    t.at_byte = std::uniform_int_distribution<std::size_t>(1, last_held_byte(s))(random);
  }
  t.settle = std::chrono::milliseconds(std::uniform_int_distribution<std::int64_t>(
      kShortestSettle.count(), kLongestSettle.count())(random));
  return t;
}

program_run base_run(const subject& s, const trial& t) {
  return fault_checks::fault_run()
      .with_stdin(s.typed_count())
      .with_setup(report_file_holding(*t.old_report))
      .with_timeout(kTrialTimeout);
}

watched_result run_trial(const subject& s, const trial& t) {
  watched_result watched;
  // Report-byte trials return straight away because their signal_sent comes from the tracer's
  // mark; the other kinds count the harness's sent signals.
  switch (t.when) {
    case moment::report_file_output:
      return run_signalled_at_report_byte(base_run(s, t), t.kind.signal, t.at_byte);
    case moment::console_output:
      watched.result = run_program(base_run(s, t)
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

std::string stalled_console_problem(const subject& s, const trial& t,
                                    const watched_result& watched) {
  const program_result& result = watched.result;
  // When no signal went out there is no moment to time.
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
  // Any report shorter than the dialogue means lines the run had already written were lost.
  if (result.report_file.bytes.size() < s.dialogue_size)
    return "kofa.txt lost lines of the dialogue";
  return {};
}

std::optional<signal_outcome> check_trial(const subject& s, const trial& t,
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
  // Any report file that is not a regular file leaves run.report as it started.
  if (result.report_file.kind == file_kind::regular) run.report = result.report_file.bytes;
  const signal_verdict verdict = judge_signal_trial(judged, run);
  std::string problem = verdict.ok() ? std::string() : verdict.problem();
  // The stalled-console timing checks run only once the general verdict has passed.
  if (problem.empty() && t.when == moment::stalled_console) {
    problem = stalled_console_problem(s, t, watched);
  }
  if (!problem.empty()) {
    ADD_FAILURE() << problem << "\n" << result.describe();
    return std::nullopt;
  }
  return verdict.outcome();
}

std::optional<signal_outcome> run_and_check(const subject& s, const trial& t) {
  const std::optional<signal_outcome> ended = check_trial(s, t, run_trial(s, t));
  // A report-byte signal is sent at a system call while the program still runs, so an ending
  // judged after the end is a failure here.
  if (t.when == moment::report_file_output) {
    EXPECT_NE(ended, signal_outcome::after_the_end) << "the signal came after the run's end";
  }
  return ended;
}

}  // namespace signal_moments
