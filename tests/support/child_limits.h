// The limits every child the tests start runs under: no core files, no
// file grown past a size, and no more processor time than its wall-clock
// limit. A planted fault that makes the program write or loop without end
// then fails its test within its time limit, having written at most the
// size limit to each file, instead of filling the disk; and a child left
// behind by a harness that was killed stops by itself.
#pragma once

#include <chrono>
#include <cstdint>

namespace test_support {

// A little above the largest output of every case but the capacity runs
// (count 2000, about 38 MB on each output), far from filling a disk.
inline constexpr std::uint64_t kDefaultFileSizeLimit = std::uint64_t{64} << 20;

// Worked out before the fork (the time limit is scaled through the
// environment), set in the child.
struct child_limits {
  std::uint64_t file_size = kDefaultFileSizeLimit;
  // Processor seconds: at the soft limit SIGXCPU, a second later SIGKILL.
  // A single-threaded child cannot use more than its wall-clock time, so
  // the harness's own timeout comes first while the harness lives.
  std::uint64_t cpu_seconds = 0;
};

// The limits for a child that may write `file_size` bytes to any file and
// that the harness kills after `wall_time` (already scaled, see
// scaled_timeout in support/child.h).
child_limits limits_for(std::uint64_t file_size, std::chrono::milliseconds wall_time);

// In the child, after the fork and before its body or exec: sets the
// limits, soft and hard. Async-signal-safe.
void apply_child_limits(const child_limits& limits) noexcept;

// The test process's own soft file-size limit at kDefaultFileSizeLimit
// (once; the hard limit stays, so that a child may still be given more):
// the program's code that unit tests run in-process, writing into a
// temporary directory, then cannot grow a file without end either.
// support/temp_dir.cc calls it for every temporary directory.
void limit_own_file_size();

// Lifts the test process's own soft file-size limit to its hard limit for
// its lifetime: for a test that makes a large sparse file on purpose.
class own_file_size_limit_lifted {
 public:
  own_file_size_limit_lifted();
  ~own_file_size_limit_lifted();
  own_file_size_limit_lifted(const own_file_size_limit_lifted&) = delete;
  own_file_size_limit_lifted& operator=(const own_file_size_limit_lifted&) = delete;

 private:
  std::uint64_t previous_soft_;
  bool changed_ = false;
};

}  // namespace test_support
