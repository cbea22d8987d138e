// Self-tests of the test harness (tests/support), with the shell and small
// code bodies standing in for the program.
#include <gtest/gtest-spi.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/child.h"
#include "support/platform.h"
#include "support/program_run.h"
#include "support/temp_dir.h"

namespace test_support {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kShell = "/bin/sh";

// A run of the shell with `script` as its -c argument, every other setting of program_run left at
// its default.
program_run shell_run(std::string script) {
  program_run run;
  run.binary = kShell;
  run.arguments = {"-c", std::move(script)};
  return run;
}

// Loops over short writes; on a failed or empty write the child exits with errno as its status
// (100 when errno is unset), so a test reads the cause from the result's end.
void write_to_fd(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t put = ::write(fd, text.data(), text.size());
    if (put <= 0) std::_Exit(errno == 0 ? 100 : errno);
    text.remove_prefix(static_cast<std::size_t>(put));
  }
}

// Reads until end of input or the first failed read, so a closed or unreadable input yields only
// the bytes read so far, often none.
std::string read_all_stdin() {
  std::string bytes;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0) {
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

// The two directories differ and start empty; leaving the scope must remove the first together
// with a subdirectory, a file and a dangling symlink inside it.
TEST(TempDir, IsFreshAndRemovedWithEverythingInIt) {
  std::filesystem::path kept;
  {
    temp_dir first;
    temp_dir second;
    kept = first.path();
    EXPECT_NE(first.path(), second.path());
    EXPECT_TRUE(std::filesystem::is_empty(first.path()));
    make_directory(first / "inner");
    write_file(first / "inner" / "file", "x");
    make_dangling_symlink(first / "link");
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(TempDir, MovedDirectoryBelongsToTheNewOwner) {
  temp_dir original;
  const std::filesystem::path where = original.path();
  temp_dir moved(std::move(original));
  EXPECT_EQ(moved.path(), where);
  // The moved-from holder keeps no path, so only the new owner removes the directory, which still
  // exists.
  EXPECT_TRUE(original.path().empty());
  EXPECT_TRUE(std::filesystem::is_directory(where));
}

TEST(TempDir, FilesKeepEveryByte) {
  temp_dir dir;
  // Ten bytes including a NUL, a carriage return and 0xff; the explicit length keeps the NUL from
  // ending the string.
  const std::string bytes("a\0b\r\n\xff end", 10);
  write_file(dir / "f", bytes);
  EXPECT_EQ(read_file(dir / "f"), bytes);
  // Rewriting with fewer bytes leaves no tail of the old contents.
  write_file(dir / "f", "short");
  EXPECT_EQ(read_file(dir / "f"), "short");
}

TEST(TempDir, SnapshotTellsWhatAPathHolds) {
  temp_dir dir;
  write_file(dir / "regular", "bytes");
  make_directory(dir / "directory");
  make_dangling_symlink(dir / "dangling");
  make_symlink("regular", dir / "link");
  struct {
    std::string_view name;
    file_kind kind;
    std::string_view bytes;
  } const cases[] = {
      {"missing", file_kind::absent, ""},      {"regular", file_kind::regular, "bytes"},
      {"directory", file_kind::directory, ""}, {"dangling", file_kind::symlink, ""},
      {"link", file_kind::symlink, ""},
  };
  // Symlinks are reported as such, not followed: the link to the regular file has kind symlink and
  // no bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const file_snapshot snapshot = snapshot_file(dir / c.name);
    EXPECT_EQ(snapshot.kind, c.kind) << snapshot.describe();
    EXPECT_EQ(snapshot.bytes, c.bytes);
  }
  // exists follows the link, so the dangling one still reads as absent here.
  EXPECT_FALSE(std::filesystem::exists(dir / "dangling"));
}

TEST(PrintableBytes, EscapesControlsAndCutsLongTexts) {
  // Newline, tab, quote and backslash get C-style escapes; another control byte gets \x and two
  // hex digits.
  EXPECT_EQ(printable_bytes("a\n\t\"\\\x01"), "a\\n\\t\\\"\\\\\\x01");
  // A limit of 3 keeps "abc" and counts the other 3 bytes.
  EXPECT_EQ(printable_bytes("abcdef", 3), "abc...(3 more bytes)");
}

TEST(RunInChild, TellsExitStatusAndSignal) {
  const child_result zero = run_in_child([] {});
  EXPECT_TRUE(zero.exited_with(0)) << zero.describe();
  const child_result seven = run_in_child([] { std::_Exit(7); });
  EXPECT_TRUE(seven.exited_with(7)) << seven.describe();
  EXPECT_FALSE(seven.exited_with(0));
  // abort ends the child by SIGABRT rather than an exit status; rfind at position 0 checks that
  // the description begins with the signal's number.
  const child_result aborted = run_in_child([] { std::abort(); });
  EXPECT_TRUE(aborted.killed_by(SIGABRT)) << aborted.describe();
  EXPECT_EQ(aborted.end.describe().rfind("killed by signal 6", 0), 0U) << aborted.end.describe();
  EXPECT_FALSE(aborted.exited_with(0));
}

TEST(RunInChild, CapturesBothStreamsApartAndFeedsStdin) {
  // Six input bytes with a NUL in the middle, which must come through stdin and back out on
  // standard output unchanged.
  const child_result result = run_in_child(
      [] {
        const std::string input = read_all_stdin();
        write_to_fd(STDOUT_FILENO, "out:" + input);
        write_to_fd(STDERR_FILENO, "err");
      },
      std::string_view("in\0put", 6));
  EXPECT_TRUE(result.exited_with(0)) << result.describe();
  EXPECT_EQ(result.out, std::string("out:in\0put", 10));
  EXPECT_EQ(result.err, "err");
}

TEST(RunInChild, FlushesCStreamsWhenTheBodyReturns) {
  // The C library buffers stdout when it is a file or pipe, so "buffered" reaches the capture only
  // through the flush after the body returns.
  const child_result result = run_in_child([] { std::fputs("buffered", stdout); });
  EXPECT_EQ(result.out, "buffered");
}

TEST(RunInChild, ForbidsCoreDumps) {
  const child_result result = run_in_child([] {
    rlimit limit{};
    ::getrlimit(RLIMIT_CORE, &limit);
    // Exits 0 only when the soft core-size limit is 0.
    std::_Exit(limit.rlim_cur == 0 ? 0 : 1);
  });
  EXPECT_TRUE(result.exited_with(0)) << result.describe();
}

// A runaway child stops by itself: no file past the output limit, no more
// processor time than the timeout (plus the second up to the hard limit).
TEST(RunInChild, LimitsFileSizeAndProcessorTime) {
  const auto limits_are = [](std::size_t file_size, std::chrono::milliseconds timeout) {
    // What limits_for gives for the scaled timeout: 2500 ms unscaled rounds up to 3 seconds, so a
    // soft limit of 4 and a hard one of 5.
    const rlim_t cpu_seconds =
        static_cast<rlim_t>(
            std::chrono::ceil<std::chrono::seconds>(scaled_timeout(timeout)).count()) +
        1;
    return run_in_child(
        [file_size, cpu_seconds] {
          rlimit file{};
          rlimit cpu{};
          ::getrlimit(RLIMIT_FSIZE, &file);
          ::getrlimit(RLIMIT_CPU, &cpu);
          // Soft and hard file size both equal the output limit, and the processor hard limit sits
          // one second above its soft one.
          const bool as_set = file.rlim_cur == file_size && file.rlim_max == file_size &&
                              cpu.rlim_cur == cpu_seconds && cpu.rlim_max == cpu_seconds + 1;
          std::_Exit(as_set ? 0 : 1);
        },
        {}, child_options{}.with_output_limit(file_size).with_timeout(timeout));
  };
  const child_result by_default = limits_are(kDefaultOutputLimit, kDefaultChildTimeout);
  EXPECT_TRUE(by_default.exited_with(0)) << by_default.describe();
  const child_result chosen = limits_are(std::size_t{1} << 20, std::chrono::milliseconds(2500));
  EXPECT_TRUE(chosen.exited_with(0)) << chosen.describe();
}

TEST(RunInChild, OutputSinksRefuseOrSwallowWrites) {
  struct {
    output_sink sink;
    int expected_status;  // the errno of a failed write, 0 when it succeeds
  } const cases[] = {
      // clang-format off
      {output_sink::file, 0},
      {output_sink::pipe, 0},
      {output_sink::dev_null, 0},
      {output_sink::dev_full, ENOSPC},
      {output_sink::closed, EBADF},
      // clang-format on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.sink));
    // Skipped where full_device reports that the system has no such device.
    if (c.sink == output_sink::dev_full && !full_device().present) continue;
    const child_result result = run_in_child(
        [] {
          // errno is cleared first so the status is exactly the failed write's error, or 0 when
          // the byte was written.
          errno = 0;
          std::_Exit(::write(STDOUT_FILENO, "x", 1) == 1 ? 0 : errno);
        },
        {}, child_options().with_stdout(c.sink));
    EXPECT_TRUE(result.exited_with(c.expected_status)) << result.describe();
  }
}

// dev_null gives end of input at once and closed makes the first read fail, both leaving nothing
// to echo back.
TEST(RunInChild, InputSourcesGiveTheBytesOrNothing) {
  struct {
    input_source source;
    std::string_view expected;
  } const cases[] = {
      {input_source::file, "typed\n"},
      {input_source::pipe, "typed\n"},
      {input_source::dev_null, ""},
      {input_source::closed, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.source));
    const child_result result = run_in_child([] { write_to_fd(STDOUT_FILENO, read_all_stdin()); },
                                             "typed\n", child_options().with_stdin_from(c.source));
    EXPECT_EQ(result.out, c.expected) << result.describe();
  }
}

TEST(RunInChild, LargeInputThroughAPipeArrivesWhole) {
  // 1 MiB, more than a pipe holds, so the harness must keep feeding while the child reads; only
  // the byte count is echoed back.
  const std::string big(1 << 20, 'q');
  const child_result result =
      run_in_child([] { write_to_fd(STDOUT_FILENO, std::to_string(read_all_stdin().size())); }, big,
                   child_options().with_stdin_from(input_source::pipe));
  EXPECT_EQ(result.out, std::to_string(big.size())) << result.describe();
}

TEST(RunInChild, StartsWithSignalsAsAsked) {
  const auto sigint_is_ignored = [] {
    struct sigaction current {};
    ::sigaction(SIGINT, nullptr, &current);
    // Exits 1 when SIGINT is ignored, so the default run must exit 0 and the one asking for the
    // ignored disposition 1.
    std::_Exit(current.sa_handler == SIG_IGN ? 1 : 0);
  };
  EXPECT_TRUE(run_in_child(sigint_is_ignored).exited_with(0));
  EXPECT_TRUE(
      run_in_child(sigint_is_ignored, {}, child_options().with_signal(SIGINT, disposition::ignored))
          .exited_with(1));
}

TEST(RunInChild, TimeoutKillsTheChildAndFailsTheTest) {
  child_result result;
  // Where TALLYWEAVE_TIMEOUT_SCALE is set, the limit is that many times 100 ms.
  static const std::string message =
      "ran longer than " + std::to_string(scaled_timeout(100ms).count()) + " ms";
  // pause never returns here, so only the harness's kill ends the child; the failure text carries
  // the scaled limit in milliseconds.
  EXPECT_NONFATAL_FAILURE(
      result = run_in_child([] { ::pause(); }, {}, child_options().with_timeout(100ms)),
      message.c_str());
  // The harness's kill shows as timed_out, not as a death by signal.
  EXPECT_TRUE(result.timed_out());
}

// A body that writes `kPattern` over and over to a blocking standard output,
// and answers SIGTERM on standard error with kAnswer and status 3.
constexpr std::string_view kPattern = "0123456789abcdef\n";
constexpr std::string_view kAnswer = "answered\n";

// The handler uses only write and _exit; status 4 instead of 3 tells that the answer could not be
// written.
extern "C" void answer_and_exit(int) {
  if (::write(STDERR_FILENO, kAnswer.data(), kAnswer.size()) < 0) ::_exit(4);
  ::_exit(3);
}

// Installs the handler, then writes without end, so only SIGTERM or a kill from the harness stops
// it.
[[noreturn]] void write_pattern_answering_sigterm() {
  struct sigaction action {};
  action.sa_handler = answer_and_exit;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  for (;;) write_to_fd(STDOUT_FILENO, kPattern);
}

// Each byte must equal the pattern byte at its offset modulo 17, the pattern's size: offset 17
// holds '0' and offset 33 a newline; an empty text passes.
bool is_pattern_prefix(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != kPattern[i % kPattern.size()]) return false;
  }
  return true;
}

// A writer with a little more than its pipe can take, which would end at
// once on its own: held at a byte, it is signalled before its end, however
// fast it is.
TEST(RunInChild, SignalOnceHeldComesBeforeAFastWritersEnd) {
  constexpr std::size_t kRead = 1000;
  constexpr std::size_t kWritten = std::size_t{1} << 20;  // more than a pipe holds
  const child_result result = run_in_child(
      [] {
        // Writes 61681 copies of the 17-byte pattern, 1048577 bytes, the first total to reach
        // kWritten; fewer bytes captured than kWritten shows the signal came mid-output.
        for (std::size_t done = 0; done < kWritten; done += kPattern.size()) {
          write_to_fd(STDOUT_FILENO, kPattern);
        }
      },
      {}, child_options().sending(signal_event::once_held(SIGTERM, kRead)));
  EXPECT_EQ(result.signals_sent, 1U) << result.describe();
  // This body keeps SIGTERM at its default action, so the signal ends the writer.
  EXPECT_TRUE(result.killed_by(SIGTERM)) << result.describe();
  EXPECT_GE(result.out.size(), kRead);
  EXPECT_LT(result.out.size(), kWritten);
  EXPECT_TRUE(is_pattern_prefix(result.out));
}

TEST(RunInChild, SignalWhenTheStdoutPipeStallsIsTimed) {
  constexpr std::size_t kRead = 1000;
  // The harness reads 1000 bytes and stops; once the pipe is full it waits 20 ms and sends
  // SIGTERM, which the body answers on the stderr pipe before exiting with status 3.
  const child_result result =
      run_in_child([] { write_pattern_answering_sigterm(); }, {},
                   child_options()
                       .stalling_stdout_after(kRead)
                       .with_stderr(output_sink::pipe)
                       .sending(signal_event::when_stdout_stalls(SIGTERM, kRead, 20ms)));
  EXPECT_TRUE(result.exited_with(3)) << result.describe();
  EXPECT_EQ(result.err, kAnswer);
  ASSERT_EQ(result.signal_times.size(), 1U);
  // What the harness read, then what the full pipe held at the end.
  EXPECT_GE(result.out.size(), kRead + 4096) << result.describe();
  EXPECT_TRUE(is_pattern_prefix(result.out));
  // Both delays are measured from the sending of the one signal; the answer on standard error
  // comes no later than the end.
  const auto to_stderr = result.stderr_delay_after_signal();
  const auto to_end = result.end_delay_after_signal();
  ASSERT_TRUE(to_stderr && to_end) << result.describe();
  EXPECT_LT(*to_stderr, 1000ms);
  EXPECT_LE(*to_stderr, *to_end);
  // Only one event was given, so signal 1 was never sent and has no delay.
  EXPECT_FALSE(result.stderr_delay_after_signal(1).has_value());
}

TEST(RunInChild, StdoutNeverReadStillKeepsWhatThePipeHeld) {
  // Never read while the child runs, the four bytes still fit in the pipe and are captured after
  // its end.
  const child_result result = run_in_child([] { write_to_fd(STDOUT_FILENO, "held"); }, {},
                                           child_options().stalling_stdout_after(0));
  EXPECT_TRUE(result.exited_with(0)) << result.describe();
  EXPECT_EQ(result.out, "held");
  // With no signal events and nothing on standard error, both timing records stay empty.
  EXPECT_TRUE(result.signal_times.empty());
  EXPECT_FALSE(result.first_stderr_time.has_value());
}

// The child finds its standard output non-blocking, meets EAGAIN from the
// paced reader, waits and goes on; every byte arrives, and the flag is
// still on the shared file description afterwards.
TEST(RunInChild, NonBlockingStdoutWithAPacedReader) {
  constexpr std::size_t kBytes = std::size_t{1} << 20;
  // The harness takes at most 64 KiB every 2 ms from a non-blocking pipe, so the writer is
  // expected to find it full and meet EAGAIN.
  const child_result result = run_in_child(
      [] {
        // Statuses 5, 6 and 7 tell apart a missing O_NONBLOCK flag, a write failing other than
        // with EAGAIN, and a run that never met a full pipe.
        if ((::fcntl(STDOUT_FILENO, F_GETFL) & O_NONBLOCK) == 0) std::_Exit(5);
        std::string bytes;
        while (bytes.size() < kBytes) bytes += kPattern;
        std::string_view rest = bytes;
        bool waited = false;
        while (!rest.empty()) {
          const ssize_t put = ::write(STDOUT_FILENO, rest.data(), rest.size());
          // EAGAIN means the pipe is full; poll blocks until the paced reader makes room.
          if (put < 0 && errno == EAGAIN) {
            waited = true;
            pollfd writable{STDOUT_FILENO, POLLOUT, 0};
            ::poll(&writable, 1, -1);
          } else if (put <= 0) {
            std::_Exit(6);
          } else {
            rest.remove_prefix(static_cast<std::size_t>(put));
          }
        }
        std::_Exit(waited ? 0 : 7);
      },
      {}, child_options().with_nonblocking_stdout().reading_stdout_slowly(64 * 1024, 2ms));
  EXPECT_TRUE(result.exited_with(0)) << result.describe();
  EXPECT_GE(result.out.size(), kBytes);
  EXPECT_TRUE(is_pattern_prefix(result.out));
  EXPECT_NE(result.stdout_pipe_flags_at_end & O_NONBLOCK, 0) << result.stdout_pipe_flags_at_end;
  // The default standard output is a file, not a pipe, so no flags are recorded.
  EXPECT_EQ(run_in_child([] {}).stdout_pipe_flags_at_end, -1);
}

TEST(RunProgram, RunsInAFreshDirectoryWithTheArguments) {
  program_run run;
  run.binary = kShell;
  // With sh -c the word after the script becomes $0, so "$@" holds a and b c; pwd prints the
  // directory and ls -A prints nothing, the directory starting empty.
  run.with_arguments({"-c", "pwd; ls -A; printf '%s|' \"$@\"", "zero", "a", "b c"});
  const program_result result = run_program(run);
  EXPECT_TRUE(result.exited_with(0)) << result.describe();
  EXPECT_EQ(result.out, result.directory.path().string() + "\na|b c|");
  // A run that writes no report file leaves none behind.
  EXPECT_EQ(result.report_file.kind, file_kind::absent);
}

// Each script exits 0 only when it finds what its setup made; the dangling-link script also checks
// that a redirect into the link fails.
TEST(RunProgram, SetsUpTheReportFileAsAsked) {
  struct {
    std::string_view name;
    directory_setup setup;
    std::string_view script;  // exits 0 when it finds the setup
  } const cases[] = {
      {"holding bytes", report_file_holding("old\n"), "test \"$(cat kofa.txt)\" = old"},
      {"directory", report_file_as_directory(), "test -d kofa.txt"},
      {"dangling link", report_file_as_dangling_link(),
       "test -L kofa.txt && ! test -e kofa.txt && ! (: > kofa.txt) 2>/dev/null"},
      {"custom", file_holding("kofa.txt", "x"), "test -f kofa.txt"},
      {"fifo", report_file_as_fifo(), "test -p kofa.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const program_result result = run_program(shell_run(std::string(c.script)).with_setup(c.setup));
    EXPECT_TRUE(result.exited_with(0)) << result.describe();
  }
}

TEST(RunProgram, ReportsTheFinalReportFile) {
  // report_file is the report file's state after the run: newly written, left a directory, or
  // removed.
  const program_result written = run_program(shell_run("printf 'new' > kofa.txt"));
  EXPECT_TRUE(written.report_file.is_regular_with("new")) << written.describe();
  const program_result directory =
      run_program(shell_run(":").with_setup(report_file_as_directory()));
  EXPECT_EQ(directory.report_file.kind, file_kind::directory);
  const program_result removed =
      run_program(shell_run("rm kofa.txt").with_setup(report_file_holding("x")));
  EXPECT_EQ(removed.report_file.kind, file_kind::absent);
}

TEST(RunProgram, MissingBinaryExitsWith127) {
  program_run run;
  run.binary = "/nonexistent/program";
  const program_result result = run_program(run);
  EXPECT_TRUE(result.exited_with(127)) << result.describe();
  // rfind at position 0 checks that standard error begins with the message.
  EXPECT_EQ(result.err.rfind("cannot run /nonexistent/program: ", 0), 0U) << result.err;
}

TEST(RunProgram, ClosingStdoutGivesABrokenPipe) {
  constexpr std::size_t kKept = 100;
  // yes writes "y\n" without end; the harness closes its reading end after 100 bytes, so the next
  // write meets a broken pipe and SIGPIPE's default action ends it.
  const program_result by_signal = run_program(shell_run("exec yes").closing_stdout_after(kKept));
  EXPECT_TRUE(by_signal.killed_by(SIGPIPE)) << by_signal.describe();
  std::string expected;
  while (expected.size() < kKept) expected += "y\n";
  EXPECT_EQ(by_signal.out, expected);

  // With SIGPIPE ignored the write fails with EPIPE instead, and yes reports it and exits 1.
  const program_result ignored = run_program(
      shell_run("exec yes").closing_stdout_after(kKept).with_signal(SIGPIPE, disposition::ignored));
  EXPECT_TRUE(ignored.exited_with(1)) << ignored.describe();
  EXPECT_NE(ignored.err.find("Broken pipe"), std::string::npos) << ignored.describe();
}

TEST(RunProgram, SignalWhenThePromptShowsWhileWaitingForInput) {
  // The held-open pipe keeps read blocked, so the shell never reaches "never"; the signal goes out
  // once the prompt shows.
  const program_result result =
      run_program(shell_run("echo 'Enter:'; read answer; echo never")
                      .with_stdin_from(input_source::pipe_held_open)
                      .sending(signal_event::when_output_shows(SIGTERM, "Enter:\n")));
  EXPECT_TRUE(result.killed_by(SIGTERM)) << result.describe();
  EXPECT_EQ(result.out, "Enter:\n");
  EXPECT_EQ(result.signals_sent, 1U);
}

// The writer writes twice the bytes awaited and then waits to be
// signalled: an endless writer into a file would race the harness (its
// file-size limit can come first), and this one cannot end by itself.
TEST(RunProgram, SignalAfterSomeOutputReachesAWritingProgram) {
  constexpr std::size_t kBytes = 10000;
  for (output_sink sink : {output_sink::file, output_sink::pipe}) {
    SCOPED_TRACE(static_cast<int>(sink));
    // On the pipe sink the 4096-byte capacity holds head back until the harness reads; exec then
    // leaves sleep waiting for the signal.
    const program_result result =
        run_program(shell_run("head -c 20000 /dev/zero; exec sleep 600")
                        .with_stdout(sink)
                        .with_stdout_pipe_capacity(4096)
                        .sending(signal_event::after_bytes(SIGTERM, kBytes)));
    EXPECT_TRUE(result.killed_by(SIGTERM)) << result.end.describe();
    // At least the awaited bytes, since the signal is sent only after the harness has seen them.
    EXPECT_GE(result.out.size(), kBytes);
    EXPECT_EQ(result.signals_sent, 1U);
  }
}

TEST(RunProgram, RunawayWritersAreStopped) {
  constexpr std::size_t kLimit = 1 << 20;
  program_result to_pipe;
  // On a pipe the harness counts what it reads and kills the child past the limit, failing the
  // test with this message and ending it as overran.
  EXPECT_NONFATAL_FAILURE(
      to_pipe = run_program(
          shell_run("exec yes").with_stdout(output_sink::pipe).with_output_limit(kLimit)),
      "wrote more than 1048576 bytes");
  EXPECT_TRUE(to_pipe.overran()) << to_pipe.end.describe();
  // A file cannot grow past the limit at all.
  const program_result to_file = run_program(shell_run("exec yes").with_output_limit(kLimit));
  // On a file the output limit is also the file size limit, so yes gets SIGXFSZ and the file stops
  // at exactly 1048576 bytes.
  EXPECT_TRUE(to_file.killed_by(SIGXFSZ)) << to_file.end.describe();
  EXPECT_EQ(to_file.out.size(), kLimit);
}

TEST(RunProgram, SignalAfterADelay) {
  // exec makes sleep the child itself, so SIGINT reaches sleep and its default action ends it.
  const program_result result =
      run_program(shell_run("exec sleep 30").sending(signal_event::after(SIGINT, 20ms)));
  EXPECT_TRUE(result.killed_by(SIGINT)) << result.describe();
}

// The shell is slow to set its trap (it first sleeps), so a signal sent
// at once would end it by the signal's default action; the harness waits
// until the trap is set and the shell blocked in `wait`.
TEST(RunProgram, SignalOnceTheChildCatchesItAndWaits) {
  const program_result result =
      run_program(shell_run("sleep 0.3; trap 'kill $!; exit 7' TERM; sleep 30 & wait")
                      .sending(signal_event::once_waiting(SIGTERM)));
  EXPECT_EQ(result.signals_sent, 1U);
  // Status 7 comes only from the trap, showing the signal was caught rather than met by its
  // default action.
  EXPECT_TRUE(result.exited_with(7)) << result.describe();
}

TEST(RunProgram, SignalWhenStandardErrorShowsText) {
  const program_result result =
      run_program(shell_run("echo waiting >&2; exec sleep 30")
                      .sending(signal_event::when_stderr_shows(SIGTERM, "waiting\n")));
  EXPECT_TRUE(result.killed_by(SIGTERM)) << result.describe();
  EXPECT_EQ(result.signals_sent, 1U);
  // The text was there before the signal was sent.
  EXPECT_EQ(result.stderr_delay_after_signal(), 0ms);
}

// Each run waits (up to 5 s) to see the other's mark: they run at the same
// time, in the same directory.
TEST(RunProgram, RunsTogetherShareOneDirectoryAndOverlap) {
  // Each run appends its name to the report file, creates a marker named after itself, polls up to
  // 100 times at 0.05 s for the other's marker, and prints its directory only if the marker
  // appeared.
  const auto meeting = [](std::string_view mine, std::string_view other) {
    return shell_run("printf " + std::string(mine) + " >> kofa.txt; : > " + std::string(mine) +
                     "; i=0; while [ ! -e " + std::string(other) +
                     " ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done; test -e " +
                     std::string(other) + " && pwd");
  };
  const runs_together_result result =
      run_programs_together({meeting("one", "two"), meeting("two", "one")});
  ASSERT_EQ(result.runs.size(), 2U);
  for (const child_result& run : result.runs) {
    EXPECT_TRUE(run.exited_with(0)) << result.describe();
    EXPECT_EQ(run.out, result.directory.path().string() + "\n");
  }
  // The two appends may land in either order.
  EXPECT_TRUE(result.report_file.is_regular_with("onetwo") ||
              result.report_file.is_regular_with("twoone"))
      << result.describe();
}

// A test that waits for a text which never comes (a prompt changed, a
// message reworded) fails as soon as the text cannot come, saying so,
// rather than at its timeout with only "signals sent: 0" to go by.
struct awaited_text_case {
  std::string_view name;
  program_run run;
  std::string_view failure;
};

// Adds one SIGTERM event that waits for `text` on standard error or on standard output.
program_run awaiting(program_run run, std::string_view text, bool on_stderr) {
  return run.sending(on_stderr ? signal_event::when_stderr_shows(SIGTERM, text)
                               : signal_event::when_output_shows(SIGTERM, text));
}

TEST(RunProgram, AwaitedTextFailsTheTestWhenTheChildEndsWithoutIt) {
  // The failure messages are matched as substrings of the reported failure; the first also names
  // the awaited event, numbered from 1.
  const awaited_text_case cases[] = {
      {"standard output", awaiting(shell_run("echo hi"), "never", false),
       "the child ended before \"never\" on standard output showed, which signal event 1"},
      {"standard error", awaiting(shell_run("echo hi >&2; exit 3"), "never", true),
       "the child ended before \"never\" on standard error showed"},
  };
  for (const awaited_text_case& c : cases) {
    SCOPED_TRACE(c.name);
    program_result result;
    EXPECT_NONFATAL_FAILURE(result = run_program(c.run), std::string(c.failure));
    // The child ended by itself with an exit, and no signal was sent.
    EXPECT_EQ(result.end.how, process_end::kind::exited) << result.describe();
    EXPECT_EQ(result.signals_sent, 0U);
  }
  // A text written just before the end is no fault: the signal simply came
  // too late to be sent.
  const program_result shown = run_program(awaiting(shell_run("echo hi"), "hi", false));
  // Whether the harness saw "hi" before the child exited decides which of the two ends comes.
  EXPECT_TRUE(shown.exited_with(0) || shown.killed_by(SIGTERM)) << shown.describe();
}

// The child blocked reading a standard input that has nothing more for it
// can write nothing more: the harness kills it at once (end kind stuck, not
// the timeout's).
TEST(RunProgram, AwaitedTextFailsTheTestWhenTheChildBlocksOnSpentInput) {
  // Without /proc status files the blocked read cannot be seen, so the test is skipped.
  if (!kProcessStatusFiles) GTEST_SKIP() << "needs /proc to see that the child waits for input";
  const auto held_open = [](program_run run) {
    return run.with_stdin_from(input_source::pipe_held_open);
  };
  // In the second case "one\n" satisfies the first read; the second read then blocks on the
  // held-open pipe, which has nothing left.
  const awaited_text_case cases[] = {
      {"standard output, no input at all",
       awaiting(held_open(shell_run("echo 'Enter:'; read answer; echo never")), "Prompt:", false),
       "\"Prompt:\" on standard output cannot show any more, which signal event 1 waits for: "
       "the child is blocked reading its standard input"},
      {"standard error, after the input given",
       awaiting(held_open(shell_run("read first; echo \"got $first\" >&2; read second"))
                    .with_stdin("one\n"),
                "got two", true),
       "\"got two\" on standard error cannot show any more"},
      {"the program, a prompt that is not its own",
       awaiting(held_open(tallyweave_run()), "Please enter the count:", false),
       "the child is blocked reading its standard input, which has nothing more for it"},
  };
  for (const awaited_text_case& c : cases) {
    SCOPED_TRACE(c.name);
    program_result result;
    EXPECT_NONFATAL_FAILURE(result = run_program(c.run), std::string(c.failure));
    // stuck rather than timed_out: the harness killed the child as soon as it saw the blocked
    // read.
    EXPECT_TRUE(result.stuck()) << result.describe();
    EXPECT_EQ(result.signals_sent, 0U);
  }
}

TEST(ExpectedText, FreeLinesBeginWithABlank) {
  // free_line puts a blank before the text and a newline after it, even for an empty text;
  // text_lines ends every line with a newline.
  EXPECT_EQ(free_line(""), " \n");
  EXPECT_EQ(free_line("x y"), " x y\n");
  EXPECT_EQ(text_lines({"a", "", " b"}), "a\n\n b\n");
}

TEST(ExpectedText, BannerHasTenLinesEndingWithThePrompt) {
  const std::string banner = banner_and_prompt();
  EXPECT_EQ(std::count(banner.begin(), banner.end(), '\n'), 10);
  // Fourteen bytes: a line holding one blank, then the name line.
  EXPECT_EQ(banner.substr(0, 14), " \n Tallyweave\n");
  // The banner's last line is the prompt as a free line.
  EXPECT_TRUE(banner.ends_with(free_line(kPromptText)));
}

}  // namespace
}  // namespace test_support
