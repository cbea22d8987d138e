/*
 * Checks how the solver reads its memory room from cgroup files and decides whether a matrix fits
 * in it. Each case is a fixture: the text of /proc/self/cgroup plus files under a cgroup root.
 * written_fixture writes it into a temporary directory, and files() hands those paths to
 * cgroup_memory_room or memory_room_allows. The expected rooms are the limit minus the use, with
 * file cache (and on v2 reclaimable slab) taken off the use and the result floored at zero. The
 * smallest room over the cgroup, its ancestors and both hierarchies counts, and the fit checks
 * compare that room with needed_for's sum.
 */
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
  // The prefix is empty for the plain lines and "total_" for v1's hierarchy figures; the anon and
  // unevictable lines around the cache lines mean a parser has to find the cache lines by name.
  const std::string p(prefix);
  return "anon 4096\n" + p + "active_file " + std::to_string(active) + "\n" + p + "inactive_file " +
         std::to_string(inactive) + "\nunevictable 0\n";
}

// v2's slab lines, which follow the file cache in memory.stat.
std::string slab_text(std::uint64_t reclaimable, std::uint64_t unreclaimable) {
  // The unreclaimable part stays at 4096 and a total slab line follows; the parent-slab case
  // expects only slab_reclaimable to be taken off the use, not the total line.
  return "slab_reclaimable " + std::to_string(reclaimable) + "\nslab_unreclaimable " +
         std::to_string(unreclaimable) + "\nslab " + std::to_string(reclaimable + unreclaimable) +
         "\n";
}

// The three files of a v2 cgroup directory `dir` ("" for the root).
std::vector<fixture_file> v2_level(const std::string& dir, const std::string& max,
                                   std::uint64_t current, std::uint64_t cache = 0,
                                   std::uint64_t slab_reclaimable = 0) {
  // The cache is split into active and inactive halves, with the odd byte going to inactive, so a
  // reader must add both lines to get the cache back; dir starts with a slash, or is empty for the
  // root.
  return {{dir + "/memory.max", max + "\n"},
          {dir + "/memory.current", bytes_text(current)},
          {dir + "/memory.stat",
           stat_text("", cache / 2, cache - cache / 2) + slab_text(slab_reclaimable, 4096)}};
}

// The same for a v1 memory controller directory.
std::vector<fixture_file> v1_level(const std::string& dir, std::uint64_t limit, std::uint64_t usage,
                                   std::uint64_t cache = 0) {
  // v1 files sit under the memory controller's own directory; the plain cache lines read zero and
  // the total_ lines carry the cache, so a v1 room that shrinks by the cache shows the total_
  // lines are the ones read.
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

// A fixture written out under a temporary directory of its own, and the
// cgroup_files that point at it.
class written_fixture {
 public:
  // dir_ is declared before root_ and self_, so the temporary directory exists when their
  // initialisers read it; reordering the members would use it before it is built.
  explicit written_fixture(const cgroup_fixture& fixture)
      : root_((dir_ / "cgroup").string()), self_((dir_ / "self_cgroup").string()) {
    std::filesystem::create_directories(root_);
    // A missing self_cgroup leaves that file unwritten, which is how a case without
    // /proc/self/cgroup is made.
    if (fixture.self_cgroup) test_support::write_file(self_, *fixture.self_cgroup);
    for (const fixture_file& file : fixture.files) {
      // Leading slashes are stripped because appending an absolute path would replace root_; the
      // root level's "/memory.max" lands directly under root_.
      const std::filesystem::path path =
          std::filesystem::path(root_) / file.path.substr(file.path.find_first_not_of('/'));
      std::filesystem::create_directories(path.parent_path());
      test_support::write_file(path, file.text);
    }
  }
  // The pointers belong to this object's own strings, so they are valid only while the fixture
  // lives.
  solver::cgroup_files files() const { return {root_.c_str(), self_.c_str()}; }

 private:
  temp_dir dir_;
  std::string root_;
  std::string self_;
};

// The temporary fixture lasts to the end of the full expression, so its files are still on disk
// while the room is read.
std::optional<std::uint64_t> room_of(const cgroup_fixture& fixture) {
  return solver::cgroup_memory_room(written_fixture(fixture).files());
}

// Only a v2 line, with its path; the hybrid text puts memory on a v1 line and the unified
// hierarchy at its root.
constexpr std::string_view kUnifiedOnly = "0::/app/run\n";
constexpr std::string_view kHybrid =
    "9:name=init:/\n5:cpu,cpuacct:/\n4:memory:/app/run\n3:pids:/\n0::/\n";

struct room_case {
  std::string name;
  cgroup_fixture fixture;
  std::optional<std::uint64_t> room;
};

// A cgroup path that is missing under the mount falls back to the levels that are there: for
// /outer/job only the root's 1000 - 250 = 750 is found.
TEST(CgroupMemoryRoom, ReadsTheSmallestRoomOverTheCgroupAndItsAncestors) {
  const std::string unified(kUnifiedOnly);
  const std::string hybrid(kHybrid);
  // Worked rooms: a 200 MiB limit with 10 MiB used gives 190 MiB; 150 MiB used less 100 MiB of
  // cache leaves 50 MiB used, so 150 MiB of room; less 60 MiB of reclaimable slab instead gives
  // 110 MiB; 500 used against 800 of cache floors the use at zero and leaves the whole 1000; use
  // above the limit gives 0, not a wrapped value; of the nested levels, the child's 1000 - 900 =
  // 100 beats the parent's 4000.
  const std::vector<room_case> cases = {
      {"no /proc/self/cgroup", {std::nullopt, v2_level("/app/run", "1000", 10)}, std::nullopt},
      {"no cgroup files", {unified, {}}, std::nullopt},
      {"v2: max everywhere",
       {unified, joined({v2_level("/app/run", "max", 10), v2_level("/app", "max", 10)})},
       std::nullopt},
      {"v2: a number", {unified, v2_level("/app/run", "209715200", 10 * kMiB)}, 190 * kMiB},
      {"v2: file cache is not in use",
       {unified, v2_level("/app/run", "209715200", 150 * kMiB, 100 * kMiB)},
       150 * kMiB},
      {"v2: more cache than use", {unified, v2_level("/app/run", "1000", 500, 800)}, 1000},
      {"v2: reclaimable slab is not in use",
       {unified, v2_level("/app/run", "209715200", 150 * kMiB, 0, 60 * kMiB)},
       110 * kMiB},
      {"v2: file cache and reclaimable slab together",
       {unified, v2_level("/app/run", "209715200", 150 * kMiB, 100 * kMiB, 30 * kMiB)},
       180 * kMiB},
      {"v2: more cache and slab than use",
       {unified, v2_level("/app/run", "1000", 500, 300, 300)},
       1000},
      {"v2: a parent's slab is taken off its own use",
       {unified, joined({v2_level("/app/run", "max", 10), v2_level("/app", "1000", 900, 0, 500)})},
       600},
      {"v2: a parent's smaller limit binds",
       {unified,
        joined({v2_level("/app/run", "max", 5 * kMiB), v2_level("/app", "104857600", 40 * kMiB)})},
       60 * kMiB},
      {"v2: the child's smaller room wins",
       {unified, joined({v2_level("/app/run", "1000", 900), v2_level("/app", "5000", 1000)})},
       100},
      {"v2: the root of a container's own file system",
       {"0::/\n", v2_level("", "4096", 1024)},
       3072},
      {"v2: a line that is not ID:CONTROLLERS:PATH is passed over",
       {"junk\n1:cpu\n" + unified, v2_level("/app/run", "1000", 10)},
       990},
      {"v2: use above the limit", {unified, v2_level("/app/run", "1000", 2000)}, 0},
      {"v2: no use file: no limit known",
       {unified, {{"app/run/memory.max", "1000\n"}}},
       std::nullopt},
      {"v2: a limit that is no number",
       {unified, {{"app/run/memory.max", "12ab\n"}, {"app/run/memory.current", "5\n"}}},
       std::nullopt},
      {"v2: beyond 64 bits",
       {unified, v2_level("/app/run", "18446744073709551616", 5)},
       std::nullopt},
      {"v1: memory controller",
       {hybrid, v1_level("/app/run", 200 * kMiB, 50 * kMiB, 20 * kMiB)},
       170 * kMiB},
      {"v1: no slab figure is taken off, whatever memory.stat holds",
       {hybrid,
        {{"memory/app/run/memory.limit_in_bytes", bytes_text(1000)},
         {"memory/app/run/memory.usage_in_bytes", bytes_text(600)},
         {"memory/app/run/memory.stat", stat_text("total_", 0, 0) + slab_text(500, 0)}}},
       400},
      {"v1: nested, the root unlimited",
       {hybrid, joined({v1_level("/app/run", 9223372036854771712ULL, 8 * kMiB),
                        v1_level("/app", 100 * kMiB, 30 * kMiB),
                        v1_level("", 9223372036854771712ULL, kMiB)})},
       70 * kMiB},
      {"v1: among other controllers on one line",
       {"6:cpu,memory,pids:/job\n", v1_level("/job", 1000, 100)},
       900},
      {"v1: a path that is not there, the mount's root limited",
       {"4:memory:/outer/job\n", v1_level("", 1000, 250)},
       750},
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

// Four bytes per cell: 400,000,000 bytes for count 10000 and 4,000,000 for count 1000.
constexpr std::uint64_t kCount10000Matrix = std::uint64_t{10000} * 10000 * 4;
constexpr std::uint64_t kCount1000Matrix = std::uint64_t{1000} * 1000 * 4;

TEST(CgroupMemoryRoom, AMatrixIsAllowedWithItsMarginOrWhenNoLimitIsKnown) {
  // With no /proc/self/cgroup no limit is known, so even a one-TiB matrix is allowed.
  const written_fixture nothing({std::nullopt, {}});
  EXPECT_TRUE(solver::memory_room_allows(std::uint64_t{1} << 40, 0, nothing.files()))
      << "no cgroup files: no limit known";

  const written_fixture limited(
      {std::string(kUnifiedOnly), v2_level("/app/run", std::to_string(200 * kMiB), 0)});
  const solver::cgroup_files files = limited.files();
  // Against a 200 MiB room the count 10000 matrix is too large; count 1000 needs 4,000,000 +
  // 15,625 + 8,388,608 = 12,404,233 bytes and fits.
  EXPECT_FALSE(solver::memory_room_allows(kCount10000Matrix, 0, files));
  EXPECT_TRUE(solver::memory_room_allows(kCount1000Matrix, 0, files));
  EXPECT_FALSE(solver::memory_room_allows(200 * kMiB, 0, files))
      << "a matrix as large as the room leaves nothing for the rest of the run";
  // A need that would overflow 64 bits has to be refused, not wrapped round to a small number.
  EXPECT_FALSE(solver::memory_room_allows(~std::uint64_t{0}, 0, files));
  // 4,000,000 + 15,625 + 8,388,608 + 199,229,440 = 211,633,673 bytes, more than the 209,715,200
  // room.
  EXPECT_FALSE(solver::memory_room_allows(kCount1000Matrix, 190 * kMiB, files))
      << "bytes held besides count like the matrix";
  EXPECT_FALSE(solver::memory_room_allows(kCount1000Matrix, ~std::uint64_t{0}, files));
}

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
// The reports of count 10000 on both outputs, each held on memory-backed
// storage.
constexpr std::uint64_t kCount10000BothReports = 2 * std::uint64_t{943'286'127};

struct large_limit_case {
  std::string name;
  cgroup_fixture fixture;
  std::uint64_t matrix_bytes;
  std::uint64_t held_bytes;
  bool allowed;
};

// Limits, uses and needs at 4 GiB and above, where 32-bit sizes would wrap:
// each limit with a need that fits and one that does not.
TEST(CgroupMemoryRoom, LimitsOfGibibytesAreCountedInSixtyFourBits) {
  const std::string unified(kUnifiedOnly);
  const std::string hybrid(kHybrid);
  // Each lambda builds a one-level fixture at /app/run from the limit, use and cache it is given.
  const auto v2 = [&unified](std::uint64_t limit, std::uint64_t current, std::uint64_t cache = 0) {
    return cgroup_fixture{unified, v2_level("/app/run", std::to_string(limit), current, cache)};
  };
  const auto v1 = [&hybrid](std::uint64_t limit, std::uint64_t usage, std::uint64_t cache = 0) {
    return cgroup_fixture{hybrid, v1_level("/app/run", limit, usage, cache)};
  };
  // Count 10000 with both reports needs 400,000,000 + 1,562,500 + 8,388,608 + 1,886,572,254 =
  // 2,296,523,362 bytes. That is under 3 GiB but over the 2 GiB left when 1 or 2 GiB are in use.
  // Taking 4 GiB of cache off 4 GiB of use leaves the whole limit as room.
  const std::vector<large_limit_case> cases = {
      {"3 GiB: both reports held fit", v2(3 * kGiB, 0), kCount10000Matrix, kCount10000BothReports,
       true},
      {"3 GiB, 1 GiB in use: both reports held do not fit", v2(3 * kGiB, kGiB), kCount10000Matrix,
       kCount10000BothReports, false},
      {"4 GiB: both reports held fit", v2(4 * kGiB, 0), kCount10000Matrix, kCount10000BothReports,
       true},
      {"4 GiB, 2 GiB in use: both reports held do not fit", v2(4 * kGiB, 2 * kGiB),
       kCount10000Matrix, kCount10000BothReports, false},
      {"just over 4 GiB, 100 MiB in use: the largest matrix fits",
       v2(4 * kGiB + 16 * kMiB, 100 * kMiB), kCount10000Matrix, 0, true},
      {"just over 4 GiB, 4 GiB in use: 16 MiB left", v2(4 * kGiB + 16 * kMiB, 4 * kGiB),
       kCount10000Matrix, 0, false},
      {"just over 4 GiB, 4 GiB in use, 4 GiB of it cache",
       v2(4 * kGiB + 16 * kMiB, 4 * kGiB, 4 * kGiB), kCount10000Matrix, 0, true},
      {"5 GiB, 4.5 GiB in use, 1 GiB cache: the matrix fits", v2(5 * kGiB, 9 * kGiB / 2, kGiB),
       kCount10000Matrix, 0, true},
      {"5 GiB, 4.5 GiB in use, 1 GiB cache: with the reports it does not",
       v2(5 * kGiB, 9 * kGiB / 2, kGiB), kCount10000Matrix, kCount10000BothReports, false},
      {"v1, 8 GiB, 6 GiB in use: the matrix fits", v1(8 * kGiB, 6 * kGiB), kCount10000Matrix, 0,
       true},
      {"v1, 8 GiB, 6 GiB in use: with the reports it does not", v1(8 * kGiB, 6 * kGiB),
       kCount10000Matrix, kCount10000BothReports, false},
      {"v1, 8 GiB, 6 GiB in use, 2 GiB cache: with the reports it fits",
       v1(8 * kGiB, 6 * kGiB, 2 * kGiB), kCount10000Matrix, kCount10000BothReports, true},
      {"1 TiB, all but 100 MiB in use: a small matrix fits",
       v2(1024 * kGiB, 1024 * kGiB - 100 * kMiB), kCount1000Matrix, 0, true},
      {"1 TiB, all but 100 MiB in use: the largest does not",
       v2(1024 * kGiB, 1024 * kGiB - 100 * kMiB), kCount10000Matrix, 0, false},
  };
  for (const large_limit_case& c : cases) {
    SCOPED_TRACE(c.name);
    const written_fixture written(c.fixture);
    EXPECT_EQ(solver::memory_room_allows(c.matrix_bytes, c.held_bytes, written.files()), c.allowed);
  }
}

// What a matrix needs, as memory_room.cc states it: the matrix, its page
// tables (one part in 256 of it, rounded down), a fixed 8 MiB for the rest
// of the run, and the bytes held besides.
constexpr std::uint64_t needed_for(std::uint64_t matrix_bytes, std::uint64_t held_bytes) {
  // For count 1000: 4,000,000 + 15,625 + 8,388,608 = 12,404,233 bytes; with 255 bytes more the
  // page-table share still rounds down to 15,625.
  return matrix_bytes + matrix_bytes / 256 + 8 * kMiB + held_bytes;
}

// A room of exactly what the matrix needs is enough; one byte less is not.
// Matrices whose page-table share is whole and is not, with and without
// bytes held besides, and a room that lies beyond 4 GiB.
TEST(CgroupMemoryRoom, ARoomOfExactlyTheNeedAllowsTheMatrixAndOneByteLessRefusesIt) {
  struct boundary_case {
    std::string name;
    std::uint64_t matrix_bytes;
    std::uint64_t held_bytes;
  };
  const std::vector<boundary_case> cases = {
      {"count 1000", kCount1000Matrix, 0},
      {"a share of the page tables that is not whole", kCount1000Matrix + 255, 0},
      {"an empty matrix: the fixed margin alone", 0, 0},
      {"bytes held besides", kCount1000Matrix, 3 * kMiB + 1},
      {"count 10000 with both reports held", kCount10000Matrix, kCount10000BothReports},
  };
  for (const boundary_case& c : cases) {
    const std::uint64_t needed = needed_for(c.matrix_bytes, c.held_bytes);
    // needed is at least 8 MiB, so needed - 1 never wraps below zero.
    for (const std::uint64_t room : {needed, needed - 1}) {
      SCOPED_TRACE(c.name + ", room of " + std::to_string(room) + " bytes for a need of " +
                   std::to_string(needed));
      const written_fixture written(
          {std::string(kUnifiedOnly), v2_level("/app/run", std::to_string(room), 0)});
      // With nothing in use the room equals the limit, so the boundary tests only the fit check.
      ASSERT_EQ(solver::cgroup_memory_room(written.files()), room);
      EXPECT_EQ(solver::memory_room_allows(c.matrix_bytes, c.held_bytes, written.files()),
                room == needed);
    }
  }
}

}  // namespace
