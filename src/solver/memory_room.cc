#include "solver/memory_room.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <limits>
#include <string_view>

#if defined(__linux__)
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace solver {

namespace {

// What a run needs for a matrix of M bytes, beyond what it already holds:
// M itself, since the fill touches every page of it; its page tables, one
// part in 512 of it with 4 KiB pages, counted as one part in 256 for room;
// a fixed 8 MiB for what the run has after the check, its output buffers
// (256 KiB per unit), a line that outgrows them, and the stack; and the
// bytes the caller says the run will hold besides (a report on
// memory-backed storage). The page cache of files on disk is not counted:
// under a limit the kernel writes it back and reclaims it.
// Every size here is 64 bits wide, whatever the target's size_t: a 32-bit
// program may run under a limit of 4 GiB or more.
constexpr std::uint64_t kPageTableShare = 256;
constexpr std::uint64_t kFixedMarginBytes = std::uint64_t{8} << 20;
constexpr std::uint64_t kMostBytes = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
  return a > kMostBytes - b ? kMostBytes : a + b;
}

std::uint64_t bytes_needed(std::uint64_t matrix_bytes, std::uint64_t held_bytes) {
  const std::uint64_t matrix_and_tables =
      saturating_sum(matrix_bytes, matrix_bytes / kPageTableShare);
  return saturating_sum(saturating_sum(matrix_and_tables, kFixedMarginBytes), held_bytes);
}

#if defined(__linux__)

// One cgroup hierarchy that may limit memory: where it lies under the
// mount point, how /proc/self/cgroup names it, and its files.
struct memory_hierarchy {
  std::string_view subdirectory;  // under the cgroup file system's mount point
  std::string_view controller;    // in the line's controller list; "" for v2's "0::" line
  std::string_view limit_file;
  std::string_view usage_file;
  // The keys of memory.stat whose bytes are counted in the usage but given
  // back under the limit: the file cache and the kernel's reclaimable
  // caches. "" for none.
  std::string_view reclaimable_keys[3];
};

constexpr memory_hierarchy kUnifiedHierarchy{
    "", "", "memory.max", "memory.current", {"active_file", "inactive_file", "slab_reclaimable"}};
// The v1 statistics with the "total_" prefix cover the whole subtree, as
// the usage does. Its memory.stat has no figure for reclaimable kernel
// memory: only the file cache is taken off there.
constexpr memory_hierarchy kMemoryControllerV1{"/memory",
                                               "memory",
                                               "memory.limit_in_bytes",
                                               "memory.usage_in_bytes",
                                               {"total_active_file", "total_inactive_file", ""}};
constexpr std::string_view kStatFile = "memory.stat";

// Room for /proc/self/cgroup with every v1 controller on a line of its own
// and long paths, and for a memory.stat of any kernel so far; a path as
// long as the system allows.
constexpr std::size_t kFileBytes = 16384;
constexpr std::size_t kPathBytes = 4096;

// The program has one thread, and each file is taken apart before the next
// is read, so one buffer of each kind serves every read.
char file_text[kFileBytes];
char path_text[kPathBytes];
char cgroup_path_text[kPathBytes];

// The whole lines of a small file, read into file_text; no value when it
// cannot be opened or read. Of a file longer than the buffer, the lines
// that fit.
std::optional<std::string_view> read_small_file(const char* path) {
  const int descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return std::nullopt;
  std::size_t size = 0;
  bool failed = false;
  while (size < kFileBytes) {
    const ssize_t got = ::read(descriptor, file_text + size, kFileBytes - size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      failed = got < 0;
      break;
    }
    size += static_cast<std::size_t>(got);
  }
  ::close(descriptor);
  if (failed) return std::nullopt;
  const std::string_view text(file_text, size);
  if (size < kFileBytes) return text;
  return text.substr(0, text.rfind('\n') + 1);  // no line end at all: nothing
}

// The parts joined into path_text; null when they do not fit.
const char* joined_path(std::initializer_list<std::string_view> parts) {
  std::size_t length = 0;
  for (std::string_view part : parts) {
    if (part.size() >= kPathBytes - length) return nullptr;
    part.copy(path_text + length, part.size());
    length += part.size();
  }
  path_text[length] = '\0';
  return path_text;
}

// The text up to the first `delimiter`, taken off the front of `text`
// together with the delimiter.
std::string_view next_piece(std::string_view& text, char delimiter) {
  const std::size_t end = std::min(text.find(delimiter), text.size());
  const std::string_view piece = text.substr(0, end);
  text.remove_prefix(std::min(end + 1, text.size()));
  return piece;
}

std::string_view without_trailing_space(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  return text;
}

// A decimal count of bytes; no value for anything else ("max" included)
// and for a value beyond 64 bits.
std::optional<std::uint64_t> parsed_bytes(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (kMostBytes - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// One level of a hierarchy: the process's cgroup or an ancestor of it,
// `path` from the hierarchy's root ("" for the root itself).
struct cgroup_directory {
  std::string_view fs_root;
  const memory_hierarchy& hierarchy;
  std::string_view path;
};

const char* file_path(const cgroup_directory& directory, std::string_view name) {
  return joined_path(
      {directory.fs_root, directory.hierarchy.subdirectory, directory.path, "/", name});
}

// The number that a one-value file of a cgroup directory holds.
std::optional<std::uint64_t> file_bytes(const cgroup_directory& directory, std::string_view name) {
  const char* path = file_path(directory, name);
  if (path == nullptr) return std::nullopt;
  const std::optional<std::string_view> text = read_small_file(path);
  if (!text) return std::nullopt;
  return parsed_bytes(without_trailing_space(*text));
}

// The value of the "key value" line of `key` in a statistics text; 0 when
// it has none.
std::uint64_t stat_bytes(std::string_view stats, std::string_view key) {
  while (!stats.empty()) {
    const std::string_view line = next_piece(stats, '\n');
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ' ') {
      return parsed_bytes(without_trailing_space(line.substr(key.size() + 1))).value_or(0);
    }
  }
  return 0;
}

std::uint64_t reclaimable_bytes(const cgroup_directory& directory) {
  const char* path = file_path(directory, kStatFile);
  if (path == nullptr) return 0;
  const std::optional<std::string_view> stats = read_small_file(path);
  if (!stats) return 0;
  std::uint64_t reclaimable = 0;
  for (std::string_view key : directory.hierarchy.reclaimable_keys) {
    if (!key.empty()) reclaimable = saturating_sum(reclaimable, stat_bytes(*stats, key));
  }
  return reclaimable;
}

// What one cgroup directory still allows; no value when it sets no limit
// ("max", or no limit file) or its use cannot be read.
std::optional<std::uint64_t> room_in_directory(const cgroup_directory& directory) {
  const std::optional<std::uint64_t> limit = file_bytes(directory, directory.hierarchy.limit_file);
  if (!limit) return std::nullopt;
  const std::optional<std::uint64_t> usage = file_bytes(directory, directory.hierarchy.usage_file);
  if (!usage) return std::nullopt;
  const std::uint64_t in_use = *usage - std::min(*usage, reclaimable_bytes(directory));
  return *limit - std::min(*limit, in_use);
}

// Whether a comma-separated controller list names `controller`.
bool names_controller(std::string_view list, std::string_view controller) {
  while (!list.empty()) {
    if (next_piece(list, ',') == controller) return true;
  }
  return false;
}

// The path of the process's cgroup in the hierarchy, from the lines
// "ID:CONTROLLERS:PATH" of /proc/self/cgroup, without a trailing slash (the
// root is ""); no value when no line is the hierarchy's.
std::optional<std::string_view> cgroup_path_in(std::string_view lines,
                                               const memory_hierarchy& hierarchy) {
  while (!lines.empty()) {
    std::string_view line = next_piece(lines, '\n');
    if (std::count(line.begin(), line.end(), ':') < 2) continue;
    const std::string_view id = next_piece(line, ':');
    const std::string_view controllers = next_piece(line, ':');
    const bool ours = hierarchy.controller.empty()
                          ? id == "0" && controllers.empty()
                          : names_controller(controllers, hierarchy.controller);
    if (!ours) continue;
    std::string_view path = line;  // what is left: a path may hold colons
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    return path;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> smaller_room(std::optional<std::uint64_t> a,
                                          std::optional<std::uint64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

std::string_view parent_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// The smallest room over the process's cgroup in one hierarchy and its
// ancestors up to the hierarchy's root.
std::optional<std::uint64_t> room_in_hierarchy(const cgroup_files& files,
                                               const memory_hierarchy& hierarchy) {
  const std::optional<std::string_view> lines = read_small_file(files.self_cgroup);
  if (!lines) return std::nullopt;
  const std::optional<std::string_view> found = cgroup_path_in(*lines, hierarchy);
  if (!found || found->size() >= kPathBytes) return std::nullopt;
  // Kept apart from file_text, which every read below reuses.
  found->copy(cgroup_path_text, found->size());
  std::string_view path(cgroup_path_text, found->size());
  std::optional<std::uint64_t> smallest;
  while (true) {
    smallest = smaller_room(smallest, room_in_directory({files.fs_root, hierarchy, path}));
    if (path.empty()) return smallest;
    path = parent_of(path);
  }
}

#endif  // __linux__

}  // namespace

std::optional<std::uint64_t> cgroup_memory_room([[maybe_unused]] const cgroup_files& files) {
#if defined(__linux__)
  // A system has either hierarchy with the memory controller, or v2's line
  // without it beside v1's memory controller; whichever has files counts.
  return smaller_room(room_in_hierarchy(files, kUnifiedHierarchy),
                      room_in_hierarchy(files, kMemoryControllerV1));
#else
  return std::nullopt;
#endif
}

bool memory_room_allows(std::uint64_t matrix_bytes, std::uint64_t held_bytes,
                        const cgroup_files& files) {
  const std::optional<std::uint64_t> room = cgroup_memory_room(files);
  return !room || bytes_needed(matrix_bytes, held_bytes) <= *room;
}

}  // namespace solver
