// What the tests use of the system beyond POSIX, each behind a feature test:
// a portable equivalent where one exists, else the reason a test that needs
// the facility is skipped.
#pragma once

#include <fcntl.h>
#include <unistd.h>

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

}  // namespace test_support

// Ends the test as skipped, with the reason, where `facility` is missing.
#define TALLYWEAVE_SKIP_WITHOUT(facility_expression)                         \
  do {                                                                       \
    const ::test_support::facility needed_facility = (facility_expression); \
    if (!needed_facility.present) GTEST_SKIP() << needed_facility.why_missing; \
  } while (false)
