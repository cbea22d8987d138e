// A console that stops taking output holds the run's writes, never its
// signals: a terminal stopped by its stop character while its other side
// still reads, or one whose other side no longer reads. A signal sent from
// outside ends the run by its usual ending, the console given up, kofa.txt
// this run's whole lines.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "e2e/fault_checks.h"
#include "e2e/own_descriptors.h"
#include "support/pseudo_terminal.h"
#include "support/sanitizers.h"
#include "support/temp_dir.h"

namespace test_support {
namespace {

using namespace own_descriptors;
using fault_checks::signal_ending;

// Ctrl-S: with output flow control on (a terminal's default), the terminal
// stops writing out until Ctrl-Q.
constexpr char kStopCharacter = '\x13';
// What the test reads of the console before it stalls: the reports are
// well under way, far from their end.
constexpr std::size_t kTakenBeforeTheStall = std::size_t{1} << 16;

// A new pseudo-terminal: the test keeps its other side; the run gets the
// terminal as its console.
struct terminal_pair {
  pseudo_terminal terminal;
  descriptor console;
  terminal_pair() {
    if (!terminal.ok()) {
      ADD_FAILURE() << "pseudo-terminal: " << terminal.problem();
      return;
    }
    console.reset(terminal.open_terminal());
  }
  int other_side() const { return terminal.other_side(); }
};

// Reads what the terminal shows until `bytes` have come.
void take(int other_side, std::size_t bytes) {
  char buffer[1 << 14];
  for (std::size_t taken = 0; taken < bytes;) {
    const ssize_t got = ::read(other_side, buffer, sizeof buffer);
    if (got <= 0) return;
    taken += static_cast<std::size_t>(got);
  }
}

// Keeps reading the terminal's other side, as a user's terminal does,
// until stopped.
class reader {
 public:
  explicit reader(int fd)
      : thread_([this, fd] {
          char buffer[1 << 14];
          while (!stop_.load()) {
            pollfd wanted{fd, POLLIN, 0};
            if (::poll(&wanted, 1, 10) > 0 && ::read(fd, buffer, sizeof buffer) <= 0) return;
          }
        }) {}
  ~reader() {
    stop_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

enum class stall { stop_character, no_longer_read };

// Who the run is: the terminal's owner, or another user, who cannot open
// the terminal by its name (its mode is 0620) and has only the descriptor
// it was given.
enum class runner { owner, other_user };

struct stall_case {
  const char* name;
  stall how;
  runner who;
  // Standard error on the same terminal: the ending's message then waits
  // on the stalled terminal too, and the run must still end.
  bool error_on_terminal;
};

const stall_case kStalls[] = {
    {"stopped", stall::stop_character, runner::owner, false},
    {"no_longer_read", stall::no_longer_read, runner::owner, false},
    {"no_longer_read_as_another_user", stall::no_longer_read, runner::other_user, false},
    {"no_longer_read_with_standard_error_on_it", stall::no_longer_read, runner::owner, true},
};

const signal_ending kSignals[] = {fault_checks::kTermination, fault_checks::kInterrupt,
                                  fault_checks::kHangUp,
                                  fault_checks::silent_ending("SIGQUIT", SIGQUIT)};

constexpr unsigned kOtherUser = 65534;

class StalledTerminal : public testing::TestWithParam<std::tuple<stall_case, signal_ending>> {};

TEST_P(StalledTerminal, SignalFromOutsideEndsTheRun) {
  const auto& [stalled, ending] = GetParam();
  if (stalled.who == runner::other_user && ::geteuid() != 0) {
    GTEST_SKIP() << "needs root, to run the program as another user";
  }
  const std::string& full = program_output(kLargeCount);
  terminal_pair terminal;
  ASSERT_GE(terminal.console.get(), 0) << std::strerror(errno);
  temp_dir dir;
  descriptor in = input_holding(dir, count_line(kLargeCount));
  descriptor err = capture_file(dir, "stderr");
  const program_for_everyone program(TALLYWEAVE_BINARY);
  const int error_fd = stalled.error_on_terminal ? terminal.console.get() : err.get();
  program_run settings = on_descriptors(in.get(), terminal.console.get(), error_fd);
  if (stalled.who == runner::other_user) {
    // The other user writes kofa.txt into the run's directory.
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0777));
    settings = on_descriptors(in.get(), terminal.console.get(), error_fd, program.path())
                   .as_user(kOtherUser);
  }
  started_child run = start_program(settings, dir.path());
  terminal.console.reset();

  take(terminal.other_side(), kTakenBeforeTheStall);
  std::optional<reader> still_reading;
  if (stalled.how == stall::stop_character) {
    ASSERT_EQ(::write(terminal.other_side(), &kStopCharacter, 1), 1);
    still_reading.emplace(terminal.other_side());
  }
  // The run cannot finish past a console that takes nothing: it is held,
  // and is signalled once it waits on the console.
  run.wait_until_blocked();
  run.send(ending.signal);
  EXPECT_EQ(run.wait(), ending.end);
  // On the stalled terminal the message is given up with the console.
  if (!stalled.error_on_terminal) {
    EXPECT_EQ(read_file(dir / "stderr"), ending.message);
  }
  EXPECT_EQ(report_problem(dir, full), "");
}

INSTANTIATE_TEST_SUITE_P(Consoles, StalledTerminal,
                         testing::Combine(testing::ValuesIn(kStalls), testing::ValuesIn(kSignals)),
                         [](const auto& param_info) {
                           return std::string(std::get<0>(param_info.param).name) + "_" +
                                  std::string(std::get<1>(param_info.param).name);
                         });

// ---- Terminal consoles that are not reopened ----

// What the terminal side `fd` shows, until `bytes` have come (the kernel
// passes a pseudo-terminal's bytes on a moment after they were written) or
// nothing more comes for a long while (a limit on a hang, not a timing).
std::string shown_on(int fd, std::size_t bytes) {
  const int kQuietLimitMs =
      static_cast<int>(scaled_timeout(std::chrono::milliseconds(10'000)).count());
  std::string got;
  char buffer[1 << 14];
  pollfd wanted{fd, POLLIN, 0};
  while (got.size() < bytes && ::poll(&wanted, 1, kQuietLimitMs) > 0 &&
         (wanted.revents & POLLIN) != 0) {
    const ssize_t read = ::read(fd, buffer, sizeof buffer);
    if (read <= 0) break;
    got.append(buffer, static_cast<std::size_t>(read));
  }
  return got;
}

// Standard output the master side of a pseudo-terminal: its bytes reach
// the other side's reader as they are. (Reopened by its name, the master
// would be a new terminal that nobody has.)
TEST(TerminalConsole, MasterSideIsWrittenAsItIs) {
  constexpr std::int32_t kCount = 5;
  const std::string& full = program_output(kCount);
  terminal_pair terminal;
  ASSERT_GE(terminal.console.get(), 0) << std::strerror(errno);
  // The reader's side raw: the bytes unchanged, nothing echoed.
  termios raw{};
  ASSERT_EQ(::tcgetattr(terminal.console.get(), &raw), 0) << std::strerror(errno);
  ::cfmakeraw(&raw);
  ASSERT_EQ(::tcsetattr(terminal.console.get(), TCSANOW, &raw), 0) << std::strerror(errno);
  temp_dir dir;
  descriptor in = input_holding(dir, count_line(kCount));
  descriptor err = capture_file(dir, "stderr");
  started_child run =
      start_program(on_descriptors(in.get(), terminal.other_side(), err.get()), dir.path());
  EXPECT_EQ(run.wait(), exited(0));
  EXPECT_EQ(shown_on(terminal.console.get(), full.size()), full);
  EXPECT_EQ(read_file(dir / "stderr"), "");
  EXPECT_EQ(read_file(kofa(dir)), full);
}

// The fewest descriptors a run needs (the three standard ones and
// kofa.txt's) are enough whatever the console is: a terminal costs no
// descriptor of its own.
TEST(TerminalConsole, RunsWithAsFewDescriptorsAsAPipeConsole) {
  if (kAddressSanitizer) GTEST_SKIP() << "the address sanitizer needs descriptors of its own";
  constexpr std::int32_t kCount = 5;
  constexpr rlim_t kFewestDescriptors = 4;
  const std::string& full = program_output(kCount);
  for (const bool on_terminal : {false, true}) {
    SCOPED_TRACE(on_terminal ? "terminal console" : "pipe console");
    terminal_pair terminal;
    ASSERT_GE(terminal.console.get(), 0) << std::strerror(errno);
    pipe_pair pipe;
    temp_dir dir;
    descriptor in = input_holding(dir, count_line(kCount));
    descriptor err = capture_file(dir, "stderr");
    const int console = on_terminal ? terminal.console.get() : pipe.write_end.get();
    // Standard error on the terminal too: it shares the console's descriptor.
    const int error_fd = on_terminal ? terminal.console.get() : err.get();
    // Whatever the test program holds open is closed first: the run's
    // descriptors are its standard three alone.
    started_child run =
        start_program(on_descriptors(in.get(), console, error_fd).running_at_exec([] {
          for (int fd = 3; fd < 1024; ++fd) ::close(fd);
          const rlimit few{kFewestDescriptors, kFewestDescriptors};
          ::setrlimit(RLIMIT_NOFILE, &few);
        }),
                      dir.path());
    terminal.console.reset();
    pipe.write_end.reset();
    std::string shown;
    char buffer[1 << 14];
    const int shown_fd = on_terminal ? terminal.other_side() : pipe.read_end.get();
    while (shown.size() < full.size()) {
      const ssize_t read = ::read(shown_fd, buffer, sizeof buffer);
      if (read <= 0) break;
      shown.append(buffer, static_cast<std::size_t>(read));
    }
    EXPECT_EQ(run.wait(), exited(0));
    EXPECT_EQ(read_file(kofa(dir)), full);
    // A terminal shows each line end as a carriage return and a line feed.
    if (!on_terminal) {
      EXPECT_EQ(shown, full);
    }
  }
}

// ---- kofa.txt finished before the console is waited on ----

// An odd count: kofa.txt's bye notice is still in its buffer when the run
// is held on a console that nobody reads. The handled signal's ending
// finishes kofa.txt before it waits on the console (and gives it up): a
// SIGKILL during that wait must not lose the lines that come first.
const signal_ending kHandledSignals[] = {fault_checks::kTermination, fault_checks::kInterrupt};

class StalledPipe : public testing::TestWithParam<signal_ending> {};

TEST_P(StalledPipe, ReportFileIsFinishedBeforeTheConsoleIsWaitedOn) {
  TALLYWEAVE_SKIP_WITHOUT((
      facility{kProcessStatusFiles, "no /proc here: a run waiting on its console cannot be seen"}));
  const signal_ending& ending = GetParam();
  constexpr std::int32_t kOddCount = 2999;
  temp_dir dir;
  descriptor err = capture_file(dir, "stderr");
  run_on_unread_console held(dir, kOddCount, err.get());
  started_child& run = held.run();
  // Its reports are far more than the pipe holds: the run waits on it.
  run.wait_until_blocked();
  ASSERT_FALSE(run.ended());
  run.send(ending.signal);
  // The message comes first; the next wait is the console's.
  while (read_file(dir / "stderr") != ending.message && !run.ended()) {
    std::this_thread::sleep_for(1ms);
  }
  run.wait_until_blocked();
  EXPECT_EQ(read_file(kofa(dir)), reference_schedule::dialogue(kOddCount));
  // The reader leaves: the console is given up at once, not after its
  // second.
  held.console_reader().reset();
  EXPECT_EQ(run.wait(), ending.end);
  EXPECT_EQ(read_file(dir / "stderr"), ending.message);
  EXPECT_EQ(read_file(kofa(dir)), reference_schedule::dialogue(kOddCount));
}

INSTANTIATE_TEST_SUITE_P(Signals, StalledPipe, testing::ValuesIn(kHandledSignals),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace test_support
