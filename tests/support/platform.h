// What the tests use of the system beyond POSIX, each behind a feature test:
// a portable equivalent where one exists, else the reason a test that needs
// the facility is skipped.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace test_support {

struct facility {
  bool present;
  std::string_view why_missing;
};

// A pipe whose ends close on exec. Without pipe2 the flag follows at once;
// no test starts a child from another thread in between.
inline int pipe_closing_on_exec(int ends[2]) {
#ifdef TALLYWEAVE_HAVE_PIPE2
  return ::pipe2(ends, O_CLOEXEC);
#else
  if (::pipe(ends) != 0) return -1;
  for (int i = 0; i < 2; ++i) ::fcntl(ends[i], F_SETFD, FD_CLOEXEC);
  return 0;
#endif
}

// Setting a pipe's capacity, for the tests that hold a writer back on a
// small pipe.
inline constexpr facility kPipeCapacity{
#ifdef F_SETPIPE_SZ
    true,
#else
    false,
#endif
    "this system cannot set a pipe's capacity (no F_SETPIPE_SZ)"};

// A device on which every write fails for want of space.
inline constexpr const char* kFullDevice = "/dev/full";
inline facility full_device() {
  return {::access(kFullDevice, F_OK) == 0, "this system has no /dev/full"};
}

// A running process's signal handlers and scheduling state, read from
// /proc/<pid> (Linux). Without /proc (or with TALLYWEAVE_HIDE_LINUX_FACILITIES)
// the functions below have no answer, and the harness waits a fixed while
// instead (kUnobservableSettle in support/child.h).
inline constexpr bool kProcessStatusFiles =
#if defined(__linux__) && !defined(TALLYWEAVE_HIDE_LINUX_FACILITIES)
    true;
#else
    false;
#endif

// Whether `pid` has a handler of its own installed for `signal`: the bit of
// the signal in the SigCgt mask of /proc/<pid>/status.
inline std::optional<bool> process_catches(pid_t pid, int signal) {
  if (!kProcessStatusFiles || signal < 1 || signal > 64) return std::nullopt;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    std::uint64_t mask = 0;
    std::istringstream(line.substr(7)) >> std::hex >> mask;
    return ((mask >> (signal - 1)) & 1U) != 0;
  }
  return std::nullopt;
}

// Whether `pid` is blocked in the system, waiting for something (state S,
// "sleeping", in /proc/<pid>/stat, the field after the command's name).
inline std::optional<bool> process_waits(pid_t pid) {
  if (!kProcessStatusFiles) return std::nullopt;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return std::nullopt;
  const std::size_t name_end = text.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= text.size()) return std::nullopt;
  return text[name_end + 2] == 'S';
}

}  // namespace test_support

// Ends the test as skipped, with the reason, where `facility` is missing.
#define TALLYWEAVE_SKIP_WITHOUT(facility_expression)                         \
  do {                                                                       \
    const ::test_support::facility needed_facility = (facility_expression); \
    if (!needed_facility.present) GTEST_SKIP() << needed_facility.why_missing; \
  } while (false)
