// What the memory control group (cgroup) of this process still lets it
// have. A container's limit is enforced only when pages are touched, long
// after the allocation itself succeeded: a matrix that does not fit would
// get the run killed part-way through its fill, without a word. Asking
// first turns that into the refusal of a count whose storage cannot be had.
//
// Read on Linux only, from the cgroup file system; elsewhere, and wherever
// the files are missing or unreadable, no limit is known and every matrix
// is allowed.
#pragma once

#include <cstdint>
#include <optional>

namespace solver {

// Where the cgroup files are read from: the mount point of the cgroup file
// system (cgroup v2 right there, the v1 memory controller under "memory/"),
// and the file listing the cgroups of this process. Tests point both at
// fixture trees.
struct cgroup_files {
  const char* fs_root;
  const char* self_cgroup;
};

inline constexpr cgroup_files kSystemCgroupFiles{"/sys/fs/cgroup", "/proc/self/cgroup"};

// The bytes that the process's memory cgroup and every ancestor of it
// still allow, the smallest of them, since a parent's limit binds its
// children too. At each level: the limit (v2 `memory.max`, v1
// `memory.limit_in_bytes`) less what is in use (`memory.current`,
// `memory.usage_in_bytes`) less what of that use the kernel reclaims under
// the limit: the file cache (a run that wrote a large report leaves a
// cgroup full of it) and, in v2, reclaimable kernel memory
// (`slab_reclaimable`). No value when no level has a readable limit.
// Reads a few small files into static buffers: nothing is allocated.
std::optional<std::uint64_t> cgroup_memory_room(const cgroup_files& files);

// Whether a new matrix of `matrix_bytes` fits in what the cgroup allows,
// with the margin that memory_room.cc states, beside `held_bytes` that the
// run will hold in memory besides and the kernel cannot reclaim (a report
// written to memory-backed storage); true when no limit is known.
bool memory_room_allows(std::uint64_t matrix_bytes, std::uint64_t held_bytes,
                        const cgroup_files& files = kSystemCgroupFiles);

}  // namespace solver
