// The program at its capacity: typed 10000, and 9999 made even to 10000
// with the bye notice. Each run writes about 943 MB to standard output and
// as much to kofa.txt; both are checked whole by their size and SHA-256
// digest, streamed from the files, so that no test holds 2 GB in memory.
// The files go to memory-backed storage where there is room, for speed,
// and are removed after each run.
//
// Labelled `capacity`: a long test meant for the optimised build, left out
// of the sanitizer runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>

#include "e2e/fault_checks.h"
#include "e2e/own_descriptors.h"
#include "e2e/reference_schedule.h"
#include "support/child.h"
#include "support/program_run.h"
#include "support/sha256.h"
#include "support/temp_dir.h"

namespace test_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What a whole run writes for a typed count, to standard output and,
// byte for byte the same, to kofa.txt.
using capacity_case = reference_schedule::whole_output;
using reference_schedule::kCapacityOutputs;
using namespace own_descriptors;

// Both outputs of one run, with room to spare.
constexpr std::uint64_t kRoomNeeded = 2'000'000'000;
// The most the run may write to either file: a little above the largest
// case, so that a runaway stops there.
constexpr std::uint64_t kFileSizeLimit = [] {
  std::uint64_t largest = 0;
  for (const capacity_case& c : kCapacityOutputs) largest = c.size > largest ? c.size : largest;
  return largest + (std::uint64_t{16} << 20);
}();
const fs::path kMemoryBackedStorage = "/dev/shm";
constexpr std::string_view kConsoleFileName = "stdout.txt";
// Seconds on an idle machine; a safety net, not a speed goal.
constexpr auto kRunTimeout = 600s;
constexpr int kCannotRun = 127;
constexpr std::int32_t kCapacityCount = 10000;

std::uint64_t free_bytes(const fs::path& directory) {
  struct statvfs status {};
  if (::statvfs(directory.c_str(), &status) != 0) return 0;
  return std::uint64_t{status.f_bavail} * std::uint64_t{status.f_frsize};
}

// Memory-backed storage when it has the room, else the temporary root
// when that has it.
std::optional<fs::path> room_for_the_outputs() {
  for (const fs::path& candidate : {kMemoryBackedStorage, temporary_root()}) {
    if (free_bytes(candidate) >= kRoomNeeded) return candidate;
  }
  return std::nullopt;
}

// Runs the program in `directory` with `typed` and a line end on standard
// input and standard output to kConsoleFileName there.
child_result run_with_console_file(const fs::path& directory, std::string_view typed) {
  const std::string directory_text = directory.string();
  const std::string console_text = (directory / kConsoleFileName).string();
  const char* const binary = TALLYWEAVE_BINARY;
  char* const argv[] = {const_cast<char*>(binary), nullptr};
  // The body runs in the forked child: it allocates nothing.
  const auto body = [&] {
    if (::chdir(directory_text.c_str()) == 0) {
      const int console = ::open(console_text.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (console >= 0 && ::dup2(console, STDOUT_FILENO) == STDOUT_FILENO) ::execv(binary, argv);
    }
    ::_exit(kCannotRun);
  };
  return run_in_child(body, std::string(typed) + "\n",
                      child_options{}
                          .with_stdout(output_sink::dev_null)
                          .with_timeout(kRunTimeout)
                          .with_output_limit(static_cast<std::size_t>(kFileSizeLimit)));
}

void expect_output(const fs::path& file, const std::optional<file_digest>& digest,
                   const capacity_case& expected) {
  SCOPED_TRACE(file.filename().string());
  ASSERT_TRUE(digest.has_value()) << "cannot read " << file;
  EXPECT_EQ(digest->size, expected.size);
  EXPECT_EQ(digest->hex, expected.digest);
}

TEST(Capacity, BothOutputsOfTheLargestCountsAreWholeByTheirDigests) {
  const std::optional<fs::path> parent = room_for_the_outputs();
  if (!parent) {
    GTEST_SKIP() << "neither " << kMemoryBackedStorage << " nor " << temporary_root() << " has "
                 << kRoomNeeded << " bytes free for the two outputs";
  }
  for (const capacity_case& expected : kCapacityOutputs) {
    SCOPED_TRACE("typed " + std::string(expected.typed));
    const temp_dir directory(*parent);  // removed, big files and all, after each run
    const child_result run = run_with_console_file(directory.path(), expected.typed);
    EXPECT_TRUE(run.exited_with(0)) << run.describe();
    EXPECT_EQ(run.err, "");

    const fs::path console = directory / kConsoleFileName;
    const fs::path report = directory / kReportFileName;
    // The two digests are taken side by side, each on its own core.
    std::future<std::optional<file_digest>> report_digest =
        std::async(std::launch::async, [&report] { return sha256_of_file(report); });
    expect_output(console, sha256_of_file(console), expected);
    expect_output(report, report_digest.get(), expected);
  }
}

// kofa.txt emptied by another process before the run writes its reports
// there, at capacity: the run waits on a console nobody reads, its banner
// already in kofa.txt; once the file is emptied, the console is drained.
// The 943 MB that follow land at the run's own offset, behind NUL bytes in
// place of the banner; the size, which the run looks at only now and then
// on its way, looks right. The close, which reads the file's first block
// back, must not call that a success.
TEST(Capacity, ReportEmptiedBeforeItsReportsIsNoSuccess) {
  const std::optional<fs::path> parent = room_for_the_outputs();
  if (!parent) {
    GTEST_SKIP() << "neither " << kMemoryBackedStorage << " nor " << temporary_root() << " has "
                 << kRoomNeeded << " bytes free for the report";
  }
  const std::string banner = banner_and_prompt();
  const temp_dir dir(*parent);
  descriptor err = capture_file(dir, "stderr");
  run_on_unread_console held(dir, kCapacityCount, err.get(),
                             static_cast<std::size_t>(kFileSizeLimit), kRunTimeout);
  ASSERT_EQ(held.report_once_held(dir, banner), banner);
  ASSERT_EQ(::truncate(kofa(dir).c_str(), 0), 0) << std::strerror(errno);
  held.read_console_to_its_end();
  EXPECT_EQ(held.run().wait(), killed(SIGABRT));
  EXPECT_EQ(fault_checks::cut_short_elsewhere_problem(read_file(dir / "stderr")), "");
}

}  // namespace
}  // namespace test_support
