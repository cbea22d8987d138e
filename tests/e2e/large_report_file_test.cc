// An older report file of 2 GiB or more, on every target, 32-bit ones
// included: the run opens it, empties it and writes its report into it as
// into any other. The files are sparse (a few bytes, then a hole), so they
// take no room on the disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/reference_schedule.h"
#include "support/child_limits.h"
#include "support/program_run.h"
#include "support/temp_dir.h"

namespace test_support {
namespace {

using reference_schedule::first_difference;
using reference_schedule::program_output;

// The test's own calls need the 64-bit offsets that the build sets for
// every target; without them a 32-bit target could not even make the file.
static_assert(sizeof(off_t) >= 8, "the build must give every target 64-bit file offsets");

constexpr off_t kGiB = off_t{1} << 30;

struct large_size {
  std::string_view name;
  off_t size;
};

const std::vector<large_size> kLargeSizes = {
    // The first size a signed 32-bit offset cannot hold.
    {"2 GiB", 2 * kGiB},
    {"3 GiB", 3 * kGiB},
    // Beyond any 32-bit size: cut to 32 bits it would look like a small file.
    {"4 GiB and 1 byte", 4 * kGiB + 1},
};

// The few bytes an older report file starts with.
const std::string kOldLines = std::string(99, '#') + "\n" + std::string(99, '#') + "\n";

// Makes `file` an older report file of `size` bytes, most of them a hole.
// Empty when done, else what went wrong.
std::string large_sparse_file_problem(const std::filesystem::path& file, off_t size) {
  const own_file_size_limit_lifted lifted;
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return "cannot create " + file.string() + ": " + std::strerror(errno);
  std::string problem;
  struct stat status {};
  if (::write(fd, kOldLines.data(), kOldLines.size()) != static_cast<ssize_t>(kOldLines.size())) {
    problem = "cannot write " + file.string() + ": " + std::strerror(errno);
  } else if (::ftruncate(fd, size) != 0) {
    problem = "cannot make " + file.string() + " " + std::to_string(size) +
              " bytes long: " + std::strerror(errno);
  } else if (::fstat(fd, &status) != 0) {
    problem = "cannot describe " + file.string() + ": " + std::strerror(errno);
  } else if (status.st_size != size) {
    problem = file.string() + " is " + std::to_string(status.st_size) + " bytes long, not " +
              std::to_string(size);
  } else if (static_cast<off_t>(status.st_blocks) * 512 >= size / 2) {
    problem = "the hole in " + file.string() + " takes room on the disk: no sparse files";
  }
  ::close(fd);
  return problem;
}

TEST(LargeReportFile, OlderFileOf2GiBOrMoreIsEmptiedAndRewritten) {
  {
    const temp_dir probe;
    const std::string problem = large_sparse_file_problem(probe / "probe", kLargeSizes.back().size);
    if (!problem.empty()) {
      GTEST_SKIP() << "the file system of " << temporary_root() << " cannot hold a sparse file of "
                   << kLargeSizes.back().name << ": " << problem;
    }
  }
  const std::string expected = program_output(4);
  for (const large_size& older : kLargeSizes) {
    SCOPED_TRACE("older kofa.txt of " + std::string(older.name) + ", count 4");
    const auto older_report = [&](const std::filesystem::path& directory) {
      const std::string problem =
          large_sparse_file_problem(directory / kReportFileName, older.size);
      if (!problem.empty()) ADD_FAILURE() << problem;
    };
    const program_result result =
        run_program(tallyweave_run().with_stdin("4\n").with_setup(older_report));
    EXPECT_TRUE(result.exited_with(0)) << result.describe();
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.out == expected)
        << "standard output: " << first_difference(result.out, expected);
    EXPECT_EQ(result.report_file.kind, file_kind::regular) << result.describe();
    EXPECT_TRUE(result.report_file.bytes == result.out)
        << "kofa.txt against standard output: "
        << first_difference(result.report_file.bytes, result.out);
  }
}

}  // namespace
}  // namespace test_support
