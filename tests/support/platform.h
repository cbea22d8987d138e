// What the tests use of the system beyond POSIX, each behind a feature test:
// a portable equivalent where one exists, else the reason a test that needs
// the facility is skipped.
#pragma once

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__linux__) && !defined(TALLYWEAVE_HIDE_LINUX_FACILITIES)
#include <sys/ptrace.h>
#define TALLYWEAVE_HAVE_SYSTEM_CALL_STOPS 1
#endif

#include <csignal>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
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

// Whether `pid` sits blocked in a read(2) of its standard input: asleep
// (process_waits) in that system call on descriptor 0, as
// /proc/<pid>/syscall shows. The value is then how often it has given up
// the processor so far (/proc/<pid>/status), so that two looks with the same
// value show that it never ran in between. No value when it is not so
// blocked, or where /proc cannot tell.
inline std::optional<unsigned long long> process_blocked_reading_stdin(pid_t pid) {
#ifdef SYS_read
  if (!kProcessStatusFiles || process_waits(pid) != true) return std::nullopt;
  const std::string base = "/proc/" + std::to_string(pid);
  std::ifstream call(base + "/syscall");
  long number = -1;
  std::string first_argument;
  if (!(call >> number >> first_argument) || number != SYS_read || first_argument != "0x0") {
    return std::nullopt;
  }
  std::ifstream status(base + "/status");
  std::string line;
  unsigned long long switches = 0;
  int counts_seen = 0;
  while (std::getline(status, line)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || !line.substr(0, colon).ends_with("_ctxt_switches")) continue;
    switches += std::stoull(line.substr(colon + 1));
    ++counts_seen;
  }
  if (counts_seen != 2) return std::nullopt;
  return switches;
#else
  static_cast<void>(pid);
  return std::nullopt;
#endif
}

// Stopping a child at each of its system calls (Linux's process tracing;
// tests check for it with system_call_stops() below):
// a condition on its files that holds at such a stop holds while the child
// is certainly still running, however fast it and the machine are. A
// program that writes only regular files never waits on its own, so this
// is how a test finds one mid-run.
inline constexpr facility kSystemCallStops{
#ifdef TALLYWEAVE_HAVE_SYSTEM_CALL_STOPS
    true,
#else
    false,
#endif
    "this system cannot stop a child at its system calls (no PTRACE_SYSCALL)"};

// Status of a child that could not ask for the stops (see below).
inline constexpr int kSystemCallStopsRefused = 125;

// The stops where this system has them and lets the tests use them: a
// seccomp filter, Yama's ptrace_scope or a container may refuse process
// tracing, and then the tests that need it skip, saying so. Found out once
// per test program, by a child that asks for the stops and is then let go
// on, as the tests' children are.
inline facility system_call_stops() {
#ifdef TALLYWEAVE_HAVE_SYSTEM_CALL_STOPS
  static const std::string refusal = []() -> std::string {
    const std::string because =
        "this system refuses process tracing (a seccomp filter, Yama's ptrace_scope or a "
        "container may forbid it): ";
    const pid_t child = ::fork();
    if (child < 0) return because + "fork: " + std::strerror(errno);
    if (child == 0) {
      // Only async-signal-safe calls: the test program may have threads.
      if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(errno == 0 ? 255 : errno);
      ::raise(SIGSTOP);
      ::_exit(0);
    }
    int status = 0;
    std::string why;
    if (::waitpid(child, &status, 0) != child) {
      why = std::string("waitpid: ") + std::strerror(errno);
    } else if (WIFEXITED(status)) {
      why = std::string("PTRACE_TRACEME: ") + std::strerror(WEXITSTATUS(status));
    } else if (!WIFSTOPPED(status)) {
      why = "the asking child ended by signal " + std::to_string(WTERMSIG(status));
    } else if (::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD) != 0 ||
               ::ptrace(PTRACE_SYSCALL, child, nullptr, nullptr) != 0) {
      why = std::string("PTRACE_SYSCALL: ") + std::strerror(errno);
      ::kill(child, SIGKILL);
    } else {
      // Let go of it to the end: a stop at its exit system call, then on.
      while (::waitpid(child, &status, 0) == child && WIFSTOPPED(status)) {
        ::ptrace(PTRACE_CONT, child, nullptr, nullptr);
      }
      return {};
    }
    while (::waitpid(child, &status, 0) == child && WIFSTOPPED(status)) {
    }
    return because + why;
  }();
  return {refusal.empty(), refusal};
#else
  return kSystemCallStops;
#endif
}

// In the child, before exec: asks to be stopped at its system calls from
// the exec on; a child that cannot ends with kSystemCallStopsRefused.
// Only async-signal-safe calls.
inline void stop_at_system_calls_or_exit() {
#ifdef TALLYWEAVE_HAVE_SYSTEM_CALL_STOPS
  if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0) return;
#endif
  ::_exit(kSystemCallStopsRefused);
}

// Lets the child `pid`, which asked for the stops and then exec'd, run
// from one system call to the next until `ready` holds at a stop; then
// sends it `signal` and lets it go on untraced, the signal pending. True
// then; false, with `*ended` set to its wait status, if it ended first.
// The child's own signals are passed on to it.
inline bool signal_at_a_system_call(pid_t pid, const std::function<bool()>& ready, int signal,
                                    int* ended) {
#ifdef TALLYWEAVE_HAVE_SYSTEM_CALL_STOPS
  int status = 0;
  bool options_set = false;
  long pass_on = 0;  // a signal that stopped the child is delivered as it goes on
  for (;;) {
    if (::waitpid(pid, &status, 0) != pid) return false;
    if (!WIFSTOPPED(status)) {
      *ended = status;
      return false;
    }
    const int stop = WSTOPSIG(status);
    if (!options_set) {
      // The first stop is the exec's SIGTRAP, which is not passed on.
      ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
      options_set = true;
      pass_on = 0;
    } else {
      pass_on = stop == (SIGTRAP | 0x80) ? 0 : stop;
    }
    if (ready()) {
      ::kill(pid, signal);
      ::ptrace(PTRACE_DETACH, pid, nullptr, reinterpret_cast<void*>(pass_on));
      return true;
    }
    ::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(pass_on));
  }
#else
  static_cast<void>(pid), static_cast<void>(ready), static_cast<void>(signal),
      static_cast<void>(ended);
  return false;
#endif
}

// Lets the child `pid`, which asked for the stops and then exec'd, run on
// (stopped only by signals, which are passed on) until `ready` holds, looked
// at about once a millisecond; then sends it `first`, and `second` while the
// child is stopped at the delivery of `first`, before any handler of it has
// run; then lets it go on untraced, `first` delivered. A handler's mask
// decides whether `second` waits behind it. True then; false, with `*ended`
// set to its wait status, if it ended first.
inline bool second_signal_at_delivery(pid_t pid, const std::function<bool()>& ready, int first,
                                      int second, int* ended) {
#ifdef TALLYWEAVE_HAVE_SYSTEM_CALL_STOPS
  int status = 0;
  // Waits for its next stop, passing its own signals on, until the
  // delivery of `wanted`; false if it ends.
  const auto stopped_at = [&](int wanted) {
    for (;;) {
      if (::waitpid(pid, &status, 0) != pid) return false;
      if (!WIFSTOPPED(status)) {
        *ended = status;
        return false;
      }
      if (wanted == 0 || WSTOPSIG(status) == wanted) return true;
      ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(long{WSTOPSIG(status)}));
    }
  };
  if (!stopped_at(0)) return false;  // the exec's SIGTRAP, not passed on
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_EXITKILL);
  ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);
  while (!ready()) {
    const pid_t changed = ::waitpid(pid, &status, WNOHANG);
    if (changed == pid && !WIFSTOPPED(status)) {
      *ended = status;
      return false;
    }
    if (changed == pid) {
      ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(long{WSTOPSIG(status)}));
    }
    const timespec look_again{0, 1'000'000};
    ::nanosleep(&look_again, nullptr);
  }
  ::kill(pid, first);
  if (!stopped_at(first)) return false;
  ::kill(pid, second);
  ::ptrace(PTRACE_DETACH, pid, nullptr, reinterpret_cast<void*>(long{first}));
  return true;
#else
  static_cast<void>(pid), static_cast<void>(ready), static_cast<void>(first),
      static_cast<void>(second), static_cast<void>(ended);
  return false;
#endif
}

}  // namespace test_support

// Ends the test as skipped, with the reason, where `facility` is missing.
#define TALLYWEAVE_SKIP_WITHOUT(facility_expression)                           \
  do {                                                                         \
    const ::test_support::facility needed_facility = (facility_expression);    \
    if (!needed_facility.present) GTEST_SKIP() << needed_facility.why_missing; \
  } while (false)
