// Which units' lines stay in memory: the console and the report file on
// memory-backed storage or on disk, apart or as one file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/temp_dir.h"
#include "support/tmpfs.h"
#include "textio/flow/held_in_memory.h"
#include "textio/flow/units.h"
#include "textio/textio.h"

namespace {

namespace fs = std::filesystem;

// Unit 6 is the console, which follows standard output; unit 7 is opened on the report file.
constexpr std::int32_t kConsoleUnit = 6;
constexpr std::int32_t kFileUnit = 7;
// This directory is used as the memory-backed place only after on_tmpfs confirms it; otherwise the
// test is skipped.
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
// This value lies outside every mix of the two answer bits, so a failed redirect cannot pass as
// any expected answer.
constexpr int kCannotRedirect = 64;

TEST(UnitHeldInMemory, TheConsoleAndTheReportFileWhereverTheyLie) {
  // Comparing with true skips when the answer is no or unknown; the disk check below likewise
  // needs a definite no.
  if (test_support::on_tmpfs(kSharedMemoryDirectory) != true) {
    GTEST_SKIP() << kSharedMemoryDirectory << " is not known to be a tmpfs here";
  }
  const test_support::temp_dir memory(kSharedMemoryDirectory);
  const test_support::temp_dir disk;
  if (test_support::on_tmpfs(disk.path()) != false) {
    GTEST_SKIP() << "the temporary root " << disk.path() << " is not known to be on disk";
  }
  // Any place other than memory maps to the disk directory.
  const auto directory_of = [&](place where) {
    return where == place::memory ? memory.path() : disk.path();
  };
  // In these cases a console written into the report file is never held, even on memory-backed
  // storage, while the report file is held just when it lies on that storage.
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
    // /dev/null is chosen first, then the shared report path; only otherwise does the console get
    // its own file.
    const fs::path console = c.console == place::dev_null ? fs::path("/dev/null")
                             : c.console_into_report      ? report
                                                          : directory_of(c.console) / "console.txt";
    // The redirect and the channel start run in a child so the test process keeps its own standard
    // output; the answers return only as the exit status.
    const auto result = test_support::run_in_child([&] {
      // When the console goes into the report file, this open creates that file before the unit
      // opens it.
      const int fd = ::open(console.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) std::_Exit(kCannotRedirect);
      // This runs after the redirect, so the channels start on the new standard output.
      textio::channels_start();
      textio::unit_open(kFileUnit, report.string());
      std::_Exit((textio::unit_output_held_in_memory(kConsoleUnit) ? kConsoleHeldBit : 0) |
                 (textio::unit_output_held_in_memory(kFileUnit) ? kReportHeldBit : 0));
    });
    const int expected =
        (c.console_held ? kConsoleHeldBit : 0) | (c.report_held ? kReportHeldBit : 0);
    EXPECT_TRUE(result.exited_with(expected)) << result.describe();
    // Files are removed after each case; when the console shares the report path, its second
    // remove finds nothing.
    fs::remove(report);
    if (c.console != place::dev_null) fs::remove(console);
  }
}

TEST(UnitHeldInMemory, NoUnitOrNoConnectionHoldsNothing) {
  // Each of these units must answer false, with no unit opened in this process.
  for (const std::int32_t unit : {-1, 100, 42}) {
    SCOPED_TRACE(unit);
    EXPECT_FALSE(textio::unit_output_held_in_memory(unit));
  }
}

// What the tables of /proc say of a stacked file system: the mount a
// descriptor lies on, and that mount's upper directory.
TEST(StackedStorage, MountOfADescriptor) {
  // The text has the shape of a descriptor's fdinfo under /proc: one tab-separated field per line.
  struct info_case {
    std::string name;
    std::string info;
    std::optional<int> mount_id;
  };
  // The mnt_id value is read whether or not a line end follows it; a missing field or a value that
  // is not a number gives no mount.
  const std::vector<info_case> cases = {
      {"among the other fields", "pos:\t0\nflags:\t0100001\nmnt_id:\t49\nino:\t12\n", 49},
      {"the last line, no line end", "pos:\t0\nmnt_id:\t7", 7},
      {"not there", "pos:\t0\nflags:\t0100001\n", std::nullopt},
      {"not a number", "mnt_id:\tnone\n", std::nullopt},
  };
  for (const info_case& c : cases) {
    EXPECT_EQ(textio::mount_id_in_descriptor_info(c.info), c.mount_id) << c.name;
  }
}

TEST(StackedStorage, UpperDirectoryOfAMount) {
  // Lines follow /proc/self/mountinfo: mount id first, then the mount's fields, a lone dash, the
  // file system type, its source and its superblock options, where upperdir appears; \040 and \054
  // are the table's octal escapes for a blank and a comma.
  const std::string table =
      "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
      "49 27 0:42 / /tmp/ov/merged rw,relatime - overlay overlay "
      "rw,lowerdir=/tmp/ov/lower,upperdir=/tmp/ov/upper/u,workdir=/tmp/ov/upper/w,uuid=on\n"
      "50 27 0:43 / /srv/a\\040b rw - overlay overlay "
      "rw,lowerdir=/l,upperdir=/up\\040per\\054one,workdir=/w\n"
      "51 27 0:44 / /srv/c rw shared:5 - overlay overlay rw,lowerdir=/l1:/l2\n";
  struct mount_case {
    std::string name;
    int mount_id;
    std::optional<std::string> upper;
  };
  // The upper directory ends at the next comma and its escapes are undone; a mount with no
  // upperdir, or an id not in the table, gives nothing.
  const std::vector<mount_case> cases = {
      {"an overlay's upper directory", 49, "/tmp/ov/upper/u"},
      {"escaped blank and comma", 50, "/up per,one"},
      {"read-only layers only", 51, std::nullopt},
      {"a plain file system", 27, std::nullopt},
      {"no such mount", 99, std::nullopt},
  };
  for (const mount_case& c : cases) {
    EXPECT_EQ(textio::upper_directory_in_mount_table(table, c.mount_id), c.upper) << c.name;
  }
}

}  // namespace
