// Runs of the program started by hand (fork, the descriptors set up,
// exec) for the cases the harness's sinks cannot make: standard output or
// error on the report file itself, a terminal, a full pipe, a lock held by
// the test. Header only: the end-to-end targets are built one source file
// each.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "e2e/fault_checks.h"
#include "e2e/reference_schedule.h"
#include "support/child_limits.h"
#include "support/platform.h"
#include "support/program_run.h"
#include "support/temp_dir.h"

namespace test_support {
namespace hand_started {

using namespace std::chrono_literals;

// A count whose output is tens of megabytes.
inline constexpr std::int32_t kLargeCount = 2000;
inline constexpr std::int32_t kSmallCount = 300;
inline constexpr std::size_t kWellUnderWay = std::size_t{1} << 20;
// A run that has not ended by then is taken to hang (never a measurement);
// scaled as every child's timeout is.
inline constexpr std::chrono::milliseconds kHangLimit = 60s;

std::string kofa(const temp_dir& dir);

std::size_t size_of(const std::string& path);

// A descriptor closed when the holder goes.
class descriptor {
 public:
  explicit descriptor(int fd = -1) : fd_(fd) {}
  ~descriptor() { reset(); }
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;
  int get() const { return fd_; }
  // Hands the descriptor over; the holder then holds none.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// A pipe; ends[0] reads, ends[1] writes.
struct pipe_pair {
  descriptor read_end;
  descriptor write_end;
  pipe_pair() {
    int ends[2];
    if (pipe_closing_on_exec(ends) != 0) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      return;
    }
    read_end.reset(ends[0]);
    write_end.reset(ends[1]);
  }
};

void set_blocking(int fd, bool blocking);

// The program started in `dir` with the given descriptors as its standard
// streams, under the limits every child gets (support/child_limits.h);
// `before_exec` runs in the child first (a new session, another user),
// `at_exec` last, its standard streams in place (a limit on descriptors).
class started_run {
 public:
  // `program`: the program's path, when not the one built here (a copy
  // that another user may run, say).
  started_run(const temp_dir& dir, int in, int out, int err,
              const std::function<void()>& before_exec = {},
              const std::string& program = TALLYWEAVE_BINARY,
              const std::function<void()>& at_exec = {})
      : hang_limit_(scaled_timeout(kHangLimit)) {
    const std::string binary = std::filesystem::absolute(program).string();
    const child_limits limits = limits_for(kDefaultFileSizeLimit, hang_limit_);
    pid_ = ::fork();
    if (pid_ == 0) {
      apply_child_limits(limits);
      if (before_exec) before_exec();
      const int wanted[] = {in, out, err};
      // Moved above the standard numbers first, so that no dup2 below
      // overwrites a descriptor still to be placed.
      int moved[3];
      for (int i = 0; i < 3; ++i) moved[i] = ::fcntl(wanted[i], F_DUPFD_CLOEXEC, 10);
      for (int i = 0; i < 3; ++i) ::dup2(moved[i], i);
      if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
      reset_signals_to_defaults();
      if (at_exec) at_exec();
      ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~started_run() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  started_run(const started_run&) = delete;
  started_run& operator=(const started_run&) = delete;

  pid_t pid() const { return pid_; }
  void send(int signal) const { ::kill(pid_, signal); }
  // Waits until the run is blocked in the system (a write to an output no
  // longer read, a lock), where /proc can tell; at once elsewhere. Only
  // for a run that cannot end from there by itself: this observes, it
  // does not hold.
  void wait_until_blocked() {
    while (process_waits(pid_) == false && !ended()) std::this_thread::sleep_for(1ms);
  }
  // For a run started with stop_at_system_calls_or_exit: sends `signal`
  // once `ready` holds at one of its system calls, the run certainly not
  // over. False if it ended first.
  bool signal_when(const std::function<bool()>& ready, int signal) {
    int status = 0;
    if (signal_at_a_system_call(pid_, ready, signal, &status)) return true;
    status_ = status;
    return false;
  }
  // For a run started with stop_at_system_calls_or_exit: once `ready`
  // holds, sends `first`, and `second` as `first` is delivered
  // (second_signal_at_delivery). False if it ended first.
  bool signal_twice_when(const std::function<bool()>& ready, int first, int second) {
    int status = 0;
    if (second_signal_at_delivery(pid_, ready, first, second, &status)) return true;
    status_ = status;
    return false;
  }
  bool ended() {
    if (status_) return true;
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return status_.has_value();
  }
  // How the run ended; a run that hangs is killed and the test fails.
  process_end wait() {
    const auto limit = std::chrono::steady_clock::now() + hang_limit_;
    bool killed_for_hanging = false;
    while (!ended()) {
      if (!killed_for_hanging && std::chrono::steady_clock::now() > limit) {
        ADD_FAILURE() << "the run did not end";
        ::kill(pid_, SIGKILL);
        killed_for_hanging = true;
      }
      std::this_thread::sleep_for(1ms);
    }
    if (WIFEXITED(*status_)) return exited(WEXITSTATUS(*status_));
    return killed(WTERMSIG(*status_));
  }

 private:
  std::chrono::milliseconds hang_limit_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

descriptor input_holding(const temp_dir& dir, std::string_view bytes);

descriptor capture_file(const temp_dir& dir, std::string_view name);

// kofa.txt holding `report` and locked by this test, as another run that
// writes it holds it; the lock goes with the descriptor.
descriptor report_file_held_by_another_run(const temp_dir& dir, std::string_view report);

// Whether the file starts as the program's lines do (an older report's
// filler does not).
bool starts_with_a_blank(const std::string& path);

std::string count_line(std::int32_t count);

// The whole output of an undisturbed run of `count`. Kept per count: large
// outputs are read once. (That it is right is shown by the schedule tests.)
inline const std::string& program_output(std::int32_t count) {
  static std::map<std::int32_t, std::string> outputs;
  auto found = outputs.find(count);
  if (found != outputs.end()) return found->second;
  temp_dir dir;
  descriptor in = input_holding(dir, count_line(count));
  descriptor out = capture_file(dir, "stdout");
  descriptor err = capture_file(dir, "stderr");
  {
    started_run run(dir, in.get(), out.get(), err.get());
    EXPECT_EQ(run.wait(), exited(0));
  }
  return outputs.emplace(count, read_file(dir / "stdout")).first->second;
}

// Why kofa.txt is not a whole-line start of `full`; empty when it is (no NUL
// byte, no hole, no line twice, nothing older can pass this).
std::string report_problem(const temp_dir& dir, const std::string& full);

}  // namespace hand_started
}  // namespace test_support
