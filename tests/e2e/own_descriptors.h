// Runs of the program on descriptors of the test's own, for the cases the
// harness's sinks cannot make: standard output or error on the report file
// itself, a terminal, a full pipe, a lock held by the test. The test starts
// them with start_program and acts on them while they run.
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
namespace own_descriptors {

using namespace std::chrono_literals;

// A count whose output is tens of megabytes.
inline constexpr std::int32_t kLargeCount = 2000;
inline constexpr std::int32_t kSmallCount = 300;
inline constexpr std::size_t kWellUnderWay = std::size_t{1} << 20;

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

// A run of the program on the test's own descriptors as its standard
// streams, to be started in a directory of the test's by start_program
// (support/program_run.h) and acted on while it runs: the built program,
// or `program` (a copy that another user may run, say), started itself,
// never through a command that runs it, so that the test may trace it.
program_run on_descriptors(int in, int out, int err,
                           const std::string& program = TALLYWEAVE_BINARY);

descriptor input_holding(const temp_dir& dir, std::string_view bytes);

descriptor capture_file(const temp_dir& dir, std::string_view name);

// A run of `count` started in `dir`, its standard error `err`, its console
// a pipe the test holds but does not read: once the console holds more
// than the pipe does, the run waits on it. The test reads it, or lets it
// go, through console_reader().
class run_on_unread_console {
 public:
  // `output_limit` and `timeout`: the run's, for a count whose output
  // outgrows the usual ones.
  run_on_unread_console(const temp_dir& dir, std::int32_t count, int err,
                        std::size_t output_limit = kDefaultOutputLimit,
                        std::chrono::milliseconds timeout = kDefaultChildTimeout);
  started_child& run() { return run_; }
  descriptor& console_reader() { return console_.read_end; }

  // Waits until the run waits on its console with kofa.txt in `dir`
  // holding `banner` (or has ended); returns what kofa.txt holds then.
  std::string report_once_held(const temp_dir& dir, const std::string& banner);
  // Reads the console to its end: the run goes on to it.
  void read_console_to_its_end();

 private:
  descriptor in_;
  pipe_pair console_;
  started_child run_;
};

// kofa.txt holding `report` and locked by this test, as another run that
// writes it holds it; the lock goes with the descriptor.
descriptor report_file_held_by_another_run(const temp_dir& dir, std::string_view report);

// Whether the file starts as the program's lines do (an older report's
// filler does not).
bool starts_with_a_blank(const std::string& path);

std::string count_line(std::int32_t count);

// The whole output of an undisturbed run of `count`. Kept per count: large
// outputs are read once. (That it is right is shown by the schedule tests.)
const std::string& program_output(std::int32_t count);

// Why kofa.txt is not a whole-line start of `full`; empty when it is (no NUL
// byte, no hole, no line twice, nothing older can pass this).
std::string report_problem(const temp_dir& dir, const std::string& full);

}  // namespace own_descriptors
}  // namespace test_support
