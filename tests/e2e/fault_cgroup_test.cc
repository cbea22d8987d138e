// A container's memory limit: the program runs in a memory cgroup of its
// own with a limit far below the matrix of the capacity. The limit bites
// only when pages are touched, so without a look at the cgroup the run
// would be killed part-way through its fill; it must instead refuse the
// count as one whose storage cannot be had, and run a count that fits
// exactly as it runs anywhere else.
//
// Making the cgroup needs root and a memory controller that may be written
// (cgroup v2 mounted on /sys/fs/cgroup, or the v1 memory controller on
// /sys/fs/cgroup/memory); elsewhere the test is skipped, saying why.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "e2e/fault_checks.h"
#include "e2e/reference_schedule.h"
#include "support/program_run.h"
#include "support/sha256.h"
#include "support/tmpfs.h"

namespace test_support {
namespace {

using fault_checks::fault_run;
using fault_checks::old_report_lines;
using reference_schedule::dialogue;
using reference_schedule::first_difference;
using reference_schedule::program_output;

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kLimitBytes = 200 * kMiB;
constexpr std::size_t kOlderReportBytes = 100'000;
const fs::path kCgroupRoot = "/sys/fs/cgroup";

std::string file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes `text` to a cgroup control file in one write, as the kernel wants;
// the error's text when it refuses.
std::optional<std::string> control_write(const fs::path& file, std::string_view text) {
  const int descriptor = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  const bool written = descriptor >= 0 && ::write(descriptor, text.data(), text.size()) ==
                                              static_cast<ssize_t>(text.size());
  const int error = errno;
  if (descriptor >= 0) ::close(descriptor);
  if (written) return std::nullopt;
  return "writing \"" + std::string(text) + "\" to " + file.string() + ": " + std::strerror(error);
}

// The path of this process's cgroup under the v1 memory controller, from
// its line "ID:CONTROLLERS:PATH" of /proc/self/cgroup.
std::string own_v1_memory_cgroup() {
  std::istringstream lines(file_text("/proc/self/cgroup"));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
    if (controllers.find(",memory,") != std::string::npos) return line.substr(second + 1);
  }
  return {};
}

// A memory cgroup made for one test and removed with it, limited to
// `limit_bytes`; `why_not` says why none could be made.
class limited_cgroup {
 public:
  explicit limited_cgroup(std::uint64_t limit_bytes) : limit_bytes_(limit_bytes) {
    if (::geteuid() != 0) {
      why_not_ = "making a cgroup needs root";
      return;
    }
    const std::string name = "tallyweave-test-" + std::to_string(::getpid());
    if (file_text(kCgroupRoot / "cgroup.controllers").find("memory") != std::string::npos) {
      make_unified(name);
    } else if (fs::exists(kCgroupRoot / "memory" / "memory.limit_in_bytes")) {
      make_v1(name);
    } else {
      why_not_ = "no memory controller on " + kCgroupRoot.string();
    }
  }
  ~limited_cgroup() {
    if (!directory_.empty()) ::rmdir(directory_.c_str());
  }
  limited_cgroup(const limited_cgroup&) = delete;
  limited_cgroup& operator=(const limited_cgroup&) = delete;

  const std::string& why_not() const { return why_not_; }

  // A run of the program moved into the cgroup before it starts: a shell
  // writes its own process id to cgroup.procs, changes to the working
  // directory (the harness's own, unless `directory` is given) and then
  // becomes the program, its standard output sent to `console_file` when
  // one is given.
  program_run run_inside(program_run run, const fs::path& directory = ".",
                         const std::optional<fs::path>& console_file = std::nullopt) const {
    run.binary = fs::absolute(run.binary).string();
    const std::string become = console_file ? "exec \"$2\" > \"$4\"" : "exec \"$2\"";
    run.arguments = {"-c",       "echo $$ > \"$1\" && cd \"$3\" && " + become,
                     "sh",       (directory_ / "cgroup.procs").string(),
                     run.binary, directory.string()};
    if (console_file) run.arguments.push_back(console_file->string());
    run.binary = "/bin/sh";
    return run;
  }

 private:
  // v2: a child of the root, where the memory controller can be handed
  // down even though processes live there.
  void make_unified(const std::string& name) {
    const fs::path control = kCgroupRoot / "cgroup.subtree_control";
    if (file_text(control).find("memory") == std::string::npos) {
      if (auto failed = control_write(control, "+memory")) return give_up(*failed);
    }
    make(kCgroupRoot / name, "memory.max");
  }

  void make_v1(const std::string& name) {
    make(kCgroupRoot / "memory" / fs::path(own_v1_memory_cgroup()).relative_path() / name,
         "memory.limit_in_bytes");
  }

  void make(const fs::path& directory, std::string_view limit_file) {
    if (::mkdir(directory.c_str(), 0755) != 0) {
      return give_up("mkdir " + directory.string() + ": " + std::strerror(errno));
    }
    directory_ = directory;
    if (auto failed = control_write(directory / limit_file, std::to_string(limit_bytes_))) {
      give_up(*failed);
    }
  }

  void give_up(std::string why) { why_not_ = std::move(why); }

  std::uint64_t limit_bytes_;
  fs::path directory_;
  std::string why_not_;
};

// The count whose matrix (381.5 MiB) is far beyond the limit is refused
// with the one line, before a byte of its reports; kofa.txt holds the
// banner and the prompt and nothing of the older, longer report under it.
TEST(MemoryCgroup, CountBeyondTheLimitIsRefusedAndACountThatFitsRunsExactly) {
  const limited_cgroup cgroup(kLimitBytes);
  if (!cgroup.why_not().empty()) GTEST_SKIP() << "no memory cgroup: " << cgroup.why_not();

  constexpr std::int32_t kRefusedCount = 10000;
  const program_result refused = run_program(
      cgroup.run_inside(fault_run()
                            .with_stdin(std::to_string(kRefusedCount) + "\n")
                            .with_setup(report_file_holding(old_report_lines(kOlderReportBytes)))));
  EXPECT_TRUE(refused.exited_with(1)) << refused.describe();
  EXPECT_EQ(refused.err,
            "Cannot schedule 10000 competitors: not enough memory for its schedule.\n");
  EXPECT_EQ(refused.out, dialogue(kRefusedCount));
  EXPECT_TRUE(refused.report_file.is_regular_with(dialogue(kRefusedCount)))
      << refused.report_file.describe();

  constexpr std::int32_t kFittingCount = 1000;
  const program_run fitting = fault_run().with_stdin(std::to_string(kFittingCount) + "\n");
  const program_result outside = run_program(fitting);
  const program_result inside = run_program(cgroup.run_inside(fitting));
  EXPECT_TRUE(outside.exited_with(0)) << outside.describe();
  EXPECT_TRUE(inside.exited_with(0)) << inside.describe();
  EXPECT_EQ(inside.err, "");
  EXPECT_TRUE(outside.out == program_output(kFittingCount))
      << first_difference(outside.out, program_output(kFittingCount));
  EXPECT_TRUE(inside.out == outside.out) << first_difference(inside.out, outside.out);
  EXPECT_TRUE(inside.report_file.is_regular_with(outside.out)) << inside.report_file.describe();
}

// A report file on memory-backed storage stays in memory as the run writes
// it: no page of a tmpfs file can be written back and reclaimed. Count
// 10000 needs its matrix (381.5 MiB) with the margin, well within 700 MiB;
// with the 900 MiB of its report there as well it cannot fit, and is
// refused before a byte of the report. The same count with the report on
// disk runs whole: its file cache is reclaimed under the limit. The count
// is not scaled down: on disk the run takes about three seconds.
// Standard output goes to /dev/null, so that the report file alone is
// written (and the test holds none of it in memory).
constexpr std::uint64_t kReportLimitBytes = 700 * kMiB;
constexpr std::string_view kTmpfsSize = "size=1g";  // room for the report, were it written

TEST(MemoryCgroup, AReportOnMemoryBackedStorageCountsTowardsTheRoomAndOneOnDiskDoesNot) {
  const limited_cgroup cgroup(kReportLimitBytes);
  if (!cgroup.why_not().empty()) GTEST_SKIP() << "no memory cgroup: " << cgroup.why_not();
  // Unmounted before the cgroup is removed: the file's pages are charged
  // to it.
  const mounted_tmpfs memory(kTmpfsSize);
  if (!memory.mounted()) GTEST_SKIP() << memory.why_not();
  const temp_dir disk;
  if (on_tmpfs(disk.path()) != false) {
    GTEST_SKIP() << "the temporary root " << disk.path() << " is not known to be on disk";
  }
  const reference_schedule::whole_output& expected = reference_schedule::kCapacityOutputs[0];
  // The report on disk is written whole: a file-size limit a little above
  // it, as the capacity run's.
  constexpr std::uint64_t kLimitMargin = std::uint64_t{16} << 20;
  const program_run run =
      fault_run()
          .with_stdin(std::string(expected.typed) + "\n")
          .with_stdout(output_sink::dev_null)
          .with_output_limit(static_cast<std::size_t>(expected.size + kLimitMargin));

  write_file(memory / kReportFileName, old_report_lines(kOlderReportBytes));
  const program_result refused = run_program(cgroup.run_inside(run, memory.path()));
  EXPECT_TRUE(refused.exited_with(1)) << refused.describe();
  EXPECT_EQ(refused.err,
            "Cannot schedule 10000 competitors: not enough memory for its schedule.\n");
  const file_snapshot report_in_memory = snapshot_file(memory / kReportFileName);
  EXPECT_TRUE(report_in_memory.is_regular_with(dialogue(reference_schedule::kCapacity)))
      << report_in_memory.describe();
  // Whatever the run left there stays charged to the cgroup until removed.
  fs::remove(memory / kReportFileName);

  const program_result written = run_program(cgroup.run_inside(run, disk.path()));
  EXPECT_TRUE(written.exited_with(0)) << written.describe();
  EXPECT_EQ(written.err, "");
  const std::optional<file_digest> report_on_disk = sha256_of_file(disk / kReportFileName);
  ASSERT_TRUE(report_on_disk.has_value()) << "cannot read " << disk / kReportFileName;
  EXPECT_EQ(report_on_disk->size, expected.size);
  EXPECT_EQ(report_on_disk->hex, expected.digest);

  // Standard output on the tmpfs as well: each copy of the reports is held
  // there. Count 6000 needs its matrix (137 MiB) and one copy of its
  // reports (321 MiB), well within the limit; with both copies it cannot
  // fit, and is refused. Its run with one copy there shows the difference
  // is the second copy.
  constexpr std::int32_t kTwoCopiesTooMany = 6000;
  program_run smaller = run;
  smaller.with_stdin(std::to_string(kTwoCopiesTooMany) + "\n");
  const fs::path console_in_memory = memory / "console.txt";
  const program_result two_copies =
      run_program(cgroup.run_inside(smaller, memory.path(), console_in_memory));
  EXPECT_TRUE(two_copies.exited_with(1)) << two_copies.describe();
  EXPECT_EQ(two_copies.err,
            "Cannot schedule 6000 competitors: not enough memory for its schedule.\n");
  EXPECT_TRUE(snapshot_file(console_in_memory).is_regular_with(dialogue(kTwoCopiesTooMany)))
      << snapshot_file(console_in_memory).describe();
  EXPECT_TRUE(snapshot_file(memory / kReportFileName).is_regular_with(dialogue(kTwoCopiesTooMany)))
      << snapshot_file(memory / kReportFileName).describe();
  fs::remove(console_in_memory);
  fs::remove(memory / kReportFileName);

  const program_result one_copy = run_program(cgroup.run_inside(smaller, memory.path()));
  EXPECT_TRUE(one_copy.exited_with(0)) << one_copy.describe();
  EXPECT_EQ(one_copy.err, "");
  fs::remove(memory / kReportFileName);
}

// An overlay whose upper layer is a tmpfs (as a container's root often
// is) keeps the report in memory as surely as the tmpfs itself: the same
// count is refused there, before a byte of the report.
TEST(MemoryCgroup, AReportOnAnOverlayOverMemoryCountsTowardsTheRoom) {
  const limited_cgroup cgroup(kReportLimitBytes);
  if (!cgroup.why_not().empty()) GTEST_SKIP() << "no memory cgroup: " << cgroup.why_not();
  const mounted_tmpfs memory(kTmpfsSize);
  if (!memory.mounted()) GTEST_SKIP() << memory.why_not();
  const mounted_overlay overlay(memory.path());
  if (!overlay.mounted()) GTEST_SKIP() << overlay.why_not();
  const reference_schedule::whole_output& expected = reference_schedule::kCapacityOutputs[0];
  const program_run run = fault_run()
                              .with_stdin(std::string(expected.typed) + "\n")
                              .with_stdout(output_sink::dev_null)
                              .with_output_limit(static_cast<std::size_t>(expected.size));
  const program_result refused = run_program(cgroup.run_inside(run, overlay.path()));
  EXPECT_TRUE(refused.exited_with(1)) << refused.describe();
  EXPECT_EQ(refused.err,
            "Cannot schedule 10000 competitors: not enough memory for its schedule.\n");
  const file_snapshot report = snapshot_file(overlay / kReportFileName);
  EXPECT_TRUE(report.is_regular_with(dialogue(reference_schedule::kCapacity))) << report.describe();
  fs::remove(overlay / kReportFileName);
}

}  // namespace
}  // namespace test_support
