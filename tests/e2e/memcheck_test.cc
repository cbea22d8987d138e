// Memory checks of every ending: the program under valgrind's memcheck for
// a normal run and each way a run can fail or be ended, with no error and
// no definite leak reported. Skipped, saying why, where valgrind is not
// installed, the program is built with the sanitizers (valgrind cannot run
// those), or valgrind cannot read its debug information (asked once per
// test program, before any case runs: a case that sends a signal once the
// prompt shows would otherwise fail waiting for a prompt that never
// comes). With TALLYWEAVE_MEMCHECK_REQUIRED set (CI's g++ build), each of
// those reasons fails the case instead.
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
constexpr const char* kRequiredVariable = "TALLYWEAVE_MEMCHECK_REQUIRED";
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

// The program's run under valgrind's memcheck, its report in kLogName.
program_result run_under_memcheck(program_run run, const std::filesystem::path& valgrind) {
  run.arguments = {"--tool=memcheck",
                   "--leak-check=full",
                   "--errors-for-leak-kinds=definite",
                   "--error-exitcode=99",
                   "--log-file=" + std::string(kLogName),
                   run.binary};
  run.binary = valgrind.string();
  run.with_timeout(kRunTimeout);
  return run_program(run);
}

// An older valgrind gives up on a newer compiler's debug information
// (clang's DWARF 5) before the program starts: nothing could be checked.
// One short run (the end of input at once) tells.
bool memcheck_reads_the_program(const std::filesystem::path& valgrind) {
  const program_result probe = run_under_memcheck(fault_checks::fault_run(), valgrind);
  return read_file(probe.directory / kLogName).find(kUnreadableDebugInformation) ==
         std::string::npos;
}

// Why no case can be checked here; nothing when they all can.
std::optional<std::string> why_memcheck_cannot_run() {
  if (kSanitized) return "the program is built with the sanitizers: valgrind cannot run it";
  const std::optional<std::filesystem::path> valgrind = find_valgrind();
  if (!valgrind) return "valgrind is not installed";
  static const bool readable = memcheck_reads_the_program(*valgrind);
  if (!readable) return "this valgrind cannot read the program's debug information";
  return std::nullopt;
}

bool memcheck_required() {
  const char* value = std::getenv(kRequiredVariable);
  return value != nullptr && *value != '\0';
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
  if (const std::optional<std::string> reason = why_memcheck_cannot_run()) {
    if (memcheck_required()) FAIL() << *reason << " (" << kRequiredVariable << " is set)";
    GTEST_SKIP() << *reason;
  }
  const ending_case& c = GetParam();
  const program_result result = run_under_memcheck(c.run, *find_valgrind());
  const std::string log = read_file(result.directory / kLogName);
  EXPECT_EQ(result.end, c.end) << result.describe();
  EXPECT_NE(log.find(kClean), std::string::npos) << "valgrind reported errors:\n" << log;
}

std::string case_name(const ::testing::TestParamInfo<ending_case>& info) {
  return std::string(info.param.name);
}

INSTANTIATE_TEST_SUITE_P(Endings, Memcheck, ::testing::ValuesIn(endings()), case_name);

}  // namespace
}  // namespace test_support
