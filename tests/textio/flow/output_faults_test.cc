// Faults of the report file's system calls at a byte the test chooses: the
// calls go through a table that each case, in a child of its own, fills
// with a fake that fails, returns short or answers "not now" there. What the
// file holds afterwards and how the run ended are checked exactly. Nothing
// here needs privileges.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "support/child.h"
#include "support/temp_dir.h"
#include "textio/ending/system_calls.h"
#include "textio/flow/testing.h"
#include "textio/textio.h"

namespace {

using test_support::child_result;
using test_support::exited;
using test_support::killed;
using test_support::process_end;
using test_support::read_file;
using test_support::run_in_child;
using test_support::temp_dir;
using test_support::write_file;

constexpr std::int32_t kReportUnit = 7;
constexpr int kLines = 300;
// Small buffers, so that the lines reach the file in many writes while they
// are written, not all at the close.
constexpr std::size_t kBufferBytes = 64;

// What a fake call does once the report file's bytes reach the chosen one.
enum class fault_kind {
  error,          // writes up to the byte, then fails with the error
  error_pending,  // the same, with SIGHUP pending as the error comes back
  interrupted,    // fails once with EINTR, then goes on
  not_now,        // answers EAGAIN once, then goes on
  short_write,    // takes only the bytes up to the chosen one, then goes on
};

// The fault the fakes act on; set in the child before the run starts.
struct planned_fault {
  fault_kind kind = fault_kind::error;
  int error = 0;
  std::size_t at_byte = 0;
  bool done = false;
  std::size_t written = 0;  // bytes the report file has taken
};
planned_fault plan;

// Standard error and the console stay real: only the report file, the one
// descriptor above the standard ones, meets the fault.
bool is_report_file(int fd) { return fd > STDERR_FILENO; }

ssize_t faulty_write(int fd, const void* data, std::size_t size) {
  if (!is_report_file(fd) || plan.done || plan.written + size <= plan.at_byte) {
    const ssize_t put = textio::kSystemCalls.write(fd, data, size);
    if (put > 0 && is_report_file(fd)) plan.written += static_cast<std::size_t>(put);
    return put;
  }
  const std::size_t before_fault = plan.at_byte - plan.written;
  if (before_fault > 0) {
    const ssize_t put = textio::kSystemCalls.write(fd, data, before_fault);
    if (put > 0) plan.written += static_cast<std::size_t>(put);
    return put;
  }
  switch (plan.kind) {
    case fault_kind::error_pending:
      std::raise(SIGHUP);  // blocked while the output flushes: it stays pending
      [[fallthrough]];
    case fault_kind::error:
      errno = plan.error;
      return -1;
    case fault_kind::interrupted:
      plan.done = true;
      errno = EINTR;
      return -1;
    case fault_kind::not_now:
      plan.done = true;
      errno = EAGAIN;
      return -1;
    case fault_kind::short_write:
      plan.done = true;
      return faulty_write(fd, data, size);
  }
  return -1;
}

int failing_ftruncate(int, off_t) {
  errno = plan.error;
  return -1;
}

int failing_open(const char*, int, mode_t) {
  errno = plan.error;
  return -1;
}

std::string numbered_line(int i) { return " line " + std::to_string(i) + "\n"; }

std::string all_lines() {
  std::string text;
  for (int i = 0; i < kLines; ++i) text += numbered_line(i);
  return text;
}

// The lines of `full` that lie wholly before byte `end`.
std::string whole_lines_before(const std::string& full, std::size_t end) {
  const std::size_t last_line_end = full.rfind('\n', end == 0 ? 0 : end - 1);
  if (end == 0 || last_line_end == std::string::npos) return "";
  return full.substr(0, last_line_end + 1);
}

// The run in the child: the report file opened on `path`, the lines written
// and the unit closed, then the stop.
void write_report(const std::string& path) {
  textio::run_start();
  textio::testing::set_output_buffer_bytes(kBufferBytes);
  textio::unit_open(kReportUnit, path);
  for (int i = 0; i < kLines; ++i) {
    textio::free_line_begin(kReportUnit);
    textio::free_put_text("line");
    textio::free_put_integer(i);
    textio::free_line_end();
  }
  textio::unit_close(kReportUnit);
  textio::run_stop("");
}

struct write_fault_case {
  std::string_view name;
  fault_kind kind;
  int error;
  std::size_t at_byte;
  process_end end;
  std::string_view first_error_line;  // empty: nothing on standard error
  bool whole_file;                    // the file holds every line
};

void PrintTo(const write_fault_case& c, std::ostream* out) { *out << c.name; }

const write_fault_case kWriteFaults[] = {
    {"full_disk", fault_kind::error, ENOSPC, 1000, killed(SIGABRT),
     "write: No space left on device", false},
    {"size_limit", fault_kind::error, EFBIG, 1000, killed(SIGABRT), "write: File too large",
     false},
    {"device_error", fault_kind::error, EIO, 1000, killed(SIGABRT), "write: Input/output error",
     false},
    {"full_at_the_first_byte", fault_kind::error, ENOSPC, 0, killed(SIGABRT),
     "write: No space left on device", false},
    {"full_inside_the_first_line", fault_kind::error, ENOSPC, 3, killed(SIGABRT),
     "write: No space left on device", false},
    {"device_error_with_a_hang_up_behind_it", fault_kind::error_pending, EIO, 1000,
     killed(SIGHUP), "", false},
    {"interrupted", fault_kind::interrupted, 0, 1000, exited(0), "", true},
    {"not_now", fault_kind::not_now, 0, 1000, exited(0), "", true},
    {"short", fault_kind::short_write, 0, 1001, exited(0), "", true},
};

class OutputWriteFaults : public testing::TestWithParam<write_fault_case> {};

TEST_P(OutputWriteFaults, FileHoldsTheWholeLinesBeforeTheFault) {
  const write_fault_case& c = GetParam();
  temp_dir dir;
  const std::string path = (dir / "kofa.txt").string();
  const child_result result = run_in_child([&] {
    // The report's own device error must not wait for a hang-up that no
    // terminal will send.
    if (c.kind == fault_kind::error && c.error == EIO) std::signal(SIGHUP, SIG_IGN);
    plan = {c.kind, c.error, c.at_byte, false, 0};
    textio::active_system_calls.write = faulty_write;
    write_report(path);
  });
  EXPECT_EQ(result.end, c.end) << result.describe();
  const std::string full = all_lines();
  const std::string file = read_file(path);
  if (c.whole_file) {
    EXPECT_EQ(file, full);
  } else {
    EXPECT_EQ(file, whole_lines_before(full, c.at_byte));
  }
  if (c.first_error_line.empty()) {
    EXPECT_EQ(result.err, "");
  } else {
    EXPECT_EQ(result.err.substr(0, result.err.find('\n')), c.first_error_line) << result.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, OutputWriteFaults, testing::ValuesIn(kWriteFaults),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A run whose report file cannot be opened, or cannot be emptied when its
// turn comes, ends with the failure report naming the cause, and leaves
// the file as it found it.
struct open_fault_case {
  std::string_view name;
  int error;
  bool fails_open;        // open fails; otherwise the emptying does
  const char* older;      // kofa.txt before the run; null: none
};

void PrintTo(const open_fault_case& c, std::ostream* out) { *out << c.name; }

const open_fault_case kOpenFaults[] = {
    {"cannot_be_opened", EMFILE, true, nullptr},
    {"cannot_be_emptied", EPERM, false, "older report\n"},
};

class OpenFaults : public testing::TestWithParam<open_fault_case> {};

TEST_P(OpenFaults, FileIsLeftAsItWasFound) {
  const open_fault_case& c = GetParam();
  temp_dir dir;
  const std::string path = (dir / "kofa.txt").string();
  if (c.older != nullptr) write_file(path, c.older);
  const child_result result = run_in_child([&] {
    plan.error = c.error;
    if (c.fails_open) {
      textio::active_system_calls.open = failing_open;
    } else {
      textio::active_system_calls.ftruncate = failing_ftruncate;
    }
    write_report(path);
  });
  EXPECT_EQ(result.end, killed(SIGABRT)) << result.describe();
  EXPECT_EQ(result.err.substr(0, result.err.find('\n')),
            "open: " + std::string(std::strerror(c.error)));
  if (c.older != nullptr) {
    EXPECT_EQ(read_file(path), c.older);
  } else {
    EXPECT_EQ(::access(path.c_str(), F_OK), -1);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, OpenFaults, testing::ValuesIn(kOpenFaults),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
