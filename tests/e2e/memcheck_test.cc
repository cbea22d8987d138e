// Memory checks of every ending: the program under valgrind's memcheck for
// a normal run and each way a run can fail or be ended, with no error and
// no definite leak reported. Skipped, saying why, where valgrind is not
// installed, the program is built with the sanitizers (valgrind cannot run
// those), or valgrind cannot read its debug information.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/fault_checks.h"
#include "support/program_run.h"
#include "support/temp_dir.h"

namespace test_support {
namespace {

constexpr std::string_view kLogName = "valgrind.log";
constexpr std::string_view kClean = "ERROR SUMMARY: 0 errors";
constexpr std::string_view kUnreadableDebugInformation = "debuginfo reader: ensure_valid failed";
constexpr std::chrono::milliseconds kRunTimeout{300'000};
// A count-300 run (about 740 KB of console output) is held on its console
// pipe once this much is read: under valgrind the whole output could
// otherwise be out before the signal is taken.
constexpr std::size_t kMidOutputBytes = 100'000;

using fault_checks::kSanitized;

// valgrind's path on $PATH, if it is installed.
std::optional<std::filesystem::path> find_valgrind() {
  const char* path = std::getenv("PATH");
  std::istringstream directories(path ? path : "");
  for (std::string directory; std::getline(directories, directory, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(directory) / "valgrind";
    if (!directory.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

struct ending_case {
  std::string_view name;
  program_run run;  // the program's run; the valgrind prefix is added
  process_end end;
};

std::vector<ending_case> endings() {
  const auto typed = [](std::string count) { return fault_checks::fault_run().with_stdin(count); };
  const process_end aborted = killed(SIGABRT);
  return {
      {"NormalRun", typed("30\n"), exited(0)},
      {"EndOfInput", typed(""), aborted},
      {"MalformedCount", typed("6.0\n"), aborted},
      {"ReportFileADirectory", typed("6\n").with_setup(report_file_as_directory()), aborted},
      {"ConsoleOnDevFull", typed("6\n").with_stdout(output_sink::dev_full), aborted},
      {"InterruptWhileWaiting",
       typed("")
           .with_stdin_from(input_source::pipe_held_open)
           .sending(signal_event::when_output_shows(SIGINT, kPromptText)),
       fault_checks::kInterrupt.end},
      {"TerminationDuringOutput",
       typed("300\n").sending(signal_event::once_held(SIGTERM, kMidOutputBytes)),
       fault_checks::kTermination.end},
      {"HangUpDuringOutput",
       typed("300\n").sending(signal_event::once_held(SIGHUP, kMidOutputBytes)),
       fault_checks::kHangUp.end},
  };
}

// Names the case in gtest's messages, not its bytes.
void PrintTo(const ending_case& c, std::ostream* out) { *out << c.name; }

class Memcheck : public ::testing::TestWithParam<ending_case> {};

TEST_P(Memcheck, EndingReportsNoMemoryError) {
  if (kSanitized) GTEST_SKIP() << "the program is built with the sanitizers: valgrind cannot run it";
  const std::optional<std::filesystem::path> valgrind = find_valgrind();
  if (!valgrind) GTEST_SKIP() << "valgrind is not installed";
  const ending_case& c = GetParam();
  program_run run = c.run;
  run.arguments = {"--tool=memcheck", "--leak-check=full", "--errors-for-leak-kinds=definite",
                   "--error-exitcode=99", "--log-file=" + std::string(kLogName), run.binary};
  run.binary = valgrind->string();
  run.with_timeout(kRunTimeout);
  const program_result result = run_program(run);
  const std::string log = read_file(result.directory / kLogName);
  // An older valgrind gives up on a newer compiler's debug information
  // (clang's DWARF 5) before the program starts: nothing was checked.
  if (log.find(kUnreadableDebugInformation) != std::string::npos) {
    GTEST_SKIP() << "this valgrind cannot read the program's debug information";
  }
  EXPECT_EQ(result.end, c.end) << result.describe();
  EXPECT_NE(log.find(kClean), std::string::npos) << "valgrind reported errors:\n" << log;
}

std::string case_name(const ::testing::TestParamInfo<ending_case>& info) {
  return std::string(info.param.name);
}

INSTANTIATE_TEST_SUITE_P(Endings, Memcheck, ::testing::ValuesIn(endings()), case_name);

}  // namespace
}  // namespace test_support
