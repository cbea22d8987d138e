#include "solver/memory_room.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace {

using test_support::temp_dir;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

struct fixture_file {
  std::string path;  // under the fixture's cgroup file system root
  std::string text;
};

// A fixture: the text of /proc/self/cgroup (none: the file is missing) and
// the files of a cgroup file system.
struct cgroup_fixture {
  std::optional<std::string> self_cgroup;
  std::vector<fixture_file> files;
};

std::string bytes_text(std::uint64_t bytes) { return std::to_string(bytes) + "\n"; }

// A memory.stat in either version's form, file cache in both lists.
std::string stat_text(std::string_view prefix, std::uint64_t active, std::uint64_t inactive) {
  const std::string p(prefix);
  return "anon 4096\n" + p + "active_file " + std::to_string(active) + "\n" + p +
         "inactive_file " + std::to_string(inactive) + "\nunevictable 0\n";
}

// The three files of a v2 cgroup directory `dir` ("" for the root).
std::vector<fixture_file> v2_level(const std::string& dir, const std::string& max,
                                   std::uint64_t current, std::uint64_t cache = 0) {
  return {{dir + "/memory.max", max + "\n"},
          {dir + "/memory.current", bytes_text(current)},
          {dir + "/memory.stat", stat_text("", cache / 2, cache - cache / 2)}};
}

// The same for a v1 memory controller directory.
std::vector<fixture_file> v1_level(const std::string& dir, std::uint64_t limit,
                                   std::uint64_t usage, std::uint64_t cache = 0) {
  return {{"memory" + dir + "/memory.limit_in_bytes", bytes_text(limit)},
          {"memory" + dir + "/memory.usage_in_bytes", bytes_text(usage)},
          {"memory" + dir + "/memory.stat",
           stat_text("", 0, 0) + stat_text("total_", cache / 2, cache - cache / 2)}};
}

std::vector<fixture_file> joined(std::vector<std::vector<fixture_file>> parts) {
  std::vector<fixture_file> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::optional<std::uint64_t> room_of(const cgroup_fixture& fixture) {
  const temp_dir dir;
  const std::filesystem::path root = dir / "cgroup";
  std::filesystem::create_directories(root);
  const std::filesystem::path self = dir / "self_cgroup";
  if (fixture.self_cgroup) test_support::write_file(self, *fixture.self_cgroup);
  for (const fixture_file& file : fixture.files) {
    const std::filesystem::path path = root / file.path.substr(file.path.find_first_not_of('/'));
    std::filesystem::create_directories(path.parent_path());
    test_support::write_file(path, file.text);
  }
  const std::string root_text = root.string();
  const std::string self_text = self.string();
  return solver::cgroup_memory_room({root_text.c_str(), self_text.c_str()});
}

constexpr std::string_view kUnifiedOnly = "0::/app/run\n";
constexpr std::string_view kHybrid =
    "9:name=init:/\n5:cpu,cpuacct:/\n4:memory:/app/run\n3:pids:/\n0::/\n";

struct room_case {
  std::string name;
  cgroup_fixture fixture;
  std::optional<std::uint64_t> room;
};

TEST(CgroupMemoryRoom, ReadsTheSmallestRoomOverTheCgroupAndItsAncestors) {
  const std::string unified(kUnifiedOnly);
  const std::string hybrid(kHybrid);
  const std::vector<room_case> cases = {
      {"no /proc/self/cgroup", {std::nullopt, v2_level("/app/run", "1000", 10)}, std::nullopt},
      {"no cgroup files", {unified, {}}, std::nullopt},
      {"v2: max everywhere", {unified, joined({v2_level("/app/run", "max", 10), v2_level("/app", "max", 10)})},
       std::nullopt},
      {"v2: a number", {unified, v2_level("/app/run", "209715200", 10 * kMiB)}, 190 * kMiB},
      {"v2: file cache is not in use",
       {unified, v2_level("/app/run", "209715200", 150 * kMiB, 100 * kMiB)}, 150 * kMiB},
      {"v2: more cache than use", {unified, v2_level("/app/run", "1000", 500, 800)}, 1000},
      {"v2: a parent's smaller limit binds",
       {unified, joined({v2_level("/app/run", "max", 5 * kMiB), v2_level("/app", "104857600", 40 * kMiB)})},
       60 * kMiB},
      {"v2: the child's smaller room wins",
       {unified, joined({v2_level("/app/run", "1000", 900), v2_level("/app", "5000", 1000)})}, 100},
      {"v2: the root of a container's own file system",
       {"0::/\n", v2_level("", "4096", 1024)}, 3072},
      {"v2: a line that is not ID:CONTROLLERS:PATH is passed over",
       {"junk\n1:cpu\n" + unified, v2_level("/app/run", "1000", 10)}, 990},
      {"v2: use above the limit", {unified, v2_level("/app/run", "1000", 2000)}, 0},
      {"v2: no use file: no limit known",
       {unified, {{"app/run/memory.max", "1000\n"}}}, std::nullopt},
      {"v2: a limit that is no number",
       {unified, {{"app/run/memory.max", "12ab\n"}, {"app/run/memory.current", "5\n"}}},
       std::nullopt},
      {"v2: beyond 64 bits",
       {unified, v2_level("/app/run", "18446744073709551616", 5)}, std::nullopt},
      {"v1: memory controller", {hybrid, v1_level("/app/run", 200 * kMiB, 50 * kMiB, 20 * kMiB)},
       170 * kMiB},
      {"v1: nested, the root unlimited",
       {hybrid, joined({v1_level("/app/run", 9223372036854771712ULL, 8 * kMiB),
                        v1_level("/app", 100 * kMiB, 30 * kMiB), v1_level("", 9223372036854771712ULL, kMiB)})},
       70 * kMiB},
      {"v1: among other controllers on one line",
       {"6:cpu,memory,pids:/job\n", v1_level("/job", 1000, 100)}, 900},
      {"v1: a path that is not there, the mount's root limited",
       {"4:memory:/outer/job\n", v1_level("", 1000, 250)}, 750},
      {"hybrid: both hierarchies limit, the smaller counts",
       {"4:memory:/app/run\n0::/app/run\n",
        joined({v1_level("/app/run", 1000, 100), v2_level("/app/run", "600", 100)})},
       500},
  };
  for (const room_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(room_of(c.fixture), c.room);
  }
}

TEST(CgroupMemoryRoom, AMatrixIsAllowedWithItsMarginOrWhenNoLimitIsKnown) {
  const temp_dir dir;
  const std::string root = (dir / "cgroup").string();
  const std::string self = (dir / "self_cgroup").string();
  const solver::cgroup_files files{root.c_str(), self.c_str()};
  EXPECT_TRUE(solver::memory_room_allows_matrix(std::uint64_t{1} << 40, files))
      << "no cgroup files: no limit known";

  test_support::write_file(self, std::string(kUnifiedOnly));
  std::filesystem::create_directories(dir / "cgroup" / "app" / "run");
  for (const fixture_file& file : v2_level("/app/run", std::to_string(200 * kMiB), 0)) {
    test_support::write_file(dir / "cgroup" / file.path.substr(1), file.text);
  }
  constexpr std::uint64_t kCount10000Matrix = std::uint64_t{10000} * 10000 * 4;
  constexpr std::uint64_t kCount1000Matrix = std::uint64_t{1000} * 1000 * 4;
  EXPECT_FALSE(solver::memory_room_allows_matrix(kCount10000Matrix, files));
  EXPECT_TRUE(solver::memory_room_allows_matrix(kCount1000Matrix, files));
  EXPECT_FALSE(solver::memory_room_allows_matrix(200 * kMiB, files))
      << "a matrix as large as the room leaves nothing for the rest of the run";
  EXPECT_FALSE(solver::memory_room_allows_matrix(~std::uint64_t{0}, files));
}

}  // namespace
