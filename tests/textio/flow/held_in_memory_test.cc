// Which units' lines stay in memory: the console and the report file on
// memory-backed storage or on disk, apart or as one file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/temp_dir.h"
#include "support/tmpfs.h"
#include "textio/flow/units.h"
#include "textio/textio.h"

namespace {

namespace fs = std::filesystem;

constexpr std::int32_t kConsoleUnit = 6;
constexpr std::int32_t kFileUnit = 7;
const fs::path kSharedMemoryDirectory = "/dev/shm";

enum class place { memory, disk, dev_null };

struct held_case {
  std::string name;
  place console;
  place report;
  bool console_into_report;  // standard output is the report file itself
  bool console_held;
  bool report_held;
};

// Exit status bits of the child that answers for both units.
constexpr int kConsoleHeldBit = 1;
constexpr int kReportHeldBit = 2;
constexpr int kCannotRedirect = 64;

TEST(UnitHeldInMemory, TheConsoleAndTheReportFileWhereverTheyLie) {
  if (test_support::on_tmpfs(kSharedMemoryDirectory) != true) {
    GTEST_SKIP() << kSharedMemoryDirectory << " is not known to be a tmpfs here";
  }
  const test_support::temp_dir memory(kSharedMemoryDirectory);
  const test_support::temp_dir disk;
  if (test_support::on_tmpfs(disk.path()) != false) {
    GTEST_SKIP() << "the temporary root " << disk.path() << " is not known to be on disk";
  }
  const auto directory_of = [&](place where) {
    return where == place::memory ? memory.path() : disk.path();
  };
  const std::vector<held_case> cases = {
      {"both on memory-backed storage, apart", place::memory, place::memory, false, true, true},
      {"the console into the report file on memory-backed storage", place::memory, place::memory,
       true, false, true},
      {"the console to /dev/null, the report file on memory-backed storage", place::dev_null,
       place::memory, false, false, true},
      {"the console on memory-backed storage, the report file on disk", place::memory, place::disk,
       false, true, false},
      {"both on disk, apart", place::disk, place::disk, false, false, false},
      {"the console into the report file on disk", place::disk, place::disk, true, false, false},
  };
  for (const held_case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path report = directory_of(c.report) / "kofa.txt";
    const fs::path console = c.console == place::dev_null ? fs::path("/dev/null")
                             : c.console_into_report     ? report
                                                         : directory_of(c.console) / "console.txt";
    const auto result = test_support::run_in_child([&] {
      const int fd = ::open(console.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) std::_Exit(kCannotRedirect);
      textio::channels_start();
      textio::unit_open(kFileUnit, report.string());
      std::_Exit((textio::unit_output_held_in_memory(kConsoleUnit) ? kConsoleHeldBit : 0) |
                 (textio::unit_output_held_in_memory(kFileUnit) ? kReportHeldBit : 0));
    });
    const int expected =
        (c.console_held ? kConsoleHeldBit : 0) | (c.report_held ? kReportHeldBit : 0);
    EXPECT_TRUE(result.exited_with(expected)) << result.describe();
    fs::remove(report);
    if (c.console != place::dev_null) fs::remove(console);
  }
}

TEST(UnitHeldInMemory, NoUnitOrNoConnectionHoldsNothing) {
  for (const std::int32_t unit : {-1, 100, 42}) {
    SCOPED_TRACE(unit);
    EXPECT_FALSE(textio::unit_output_held_in_memory(unit));
  }
}

}  // namespace
