/*
 * Helpers that run the program on descriptors the test opens itself: an input file holding a count
 * line, capture files, an unread pipe as the console, and a report file the test has locked.
 * run_on_unread_console builds its members in declaration order: input file, then pipe, then the
 * started run. That order lets the run be given the pipe's write end while it is being
 * constructed. program_output keeps each count's captured standard output in a static map, so a
 * large output is produced and read only once per test process.
 */
#include "e2e/own_descriptors.h"

#include <vector>

namespace test_support {
namespace own_descriptors {

std::string kofa(const temp_dir& dir) { return (dir / kReportFileName).string(); }

std::size_t size_of(const std::string& path) {
  struct stat status;
  // A path that cannot be stat'ed counts as size 0, so a report not yet created reads as empty.
  return ::stat(path.c_str(), &status) == 0 ? static_cast<std::size_t>(status.st_size) : 0;
}

void set_blocking(int fd, bool blocking) {
  // Reads the current status flags first so that only O_NONBLOCK changes and the other flags are
  // kept.
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

program_run on_descriptors(int in, int out, int err, const std::string& program) {
  program_run run;
  run.binary = program;
  return run.with_stdin_descriptor(in).with_stdout_descriptor(out).with_stderr_descriptor(err);
}

descriptor input_holding(const temp_dir& dir, std::string_view bytes) {
  const std::string path = (dir / "input").string();
  write_file(path, bytes);
  // Each call writes to the same name "input" in `dir`, so a second call there replaces the first
  // file's contents; a failed open yields a descriptor holding -1.
  return descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

run_on_unread_console::run_on_unread_console(const temp_dir& dir, std::int32_t count, int err,
                                             std::size_t output_limit,
                                             std::chrono::milliseconds timeout)
    : in_(input_holding(dir, count_line(count))),
      run_(start_program(on_descriptors(in_.get(), console_.write_end.get(), err)
                             .with_output_limit(output_limit)
                             .with_timeout(timeout),
                         dir.path())) {
  // Closing the test's copy leaves the run as the only writer, so once the run ends, reading the
  // console reaches end of file; read_console_to_its_end depends on that.
  console_.write_end.reset();
}

std::string run_on_unread_console::report_once_held(const temp_dir& dir,
                                                    const std::string& banner) {
  // The console holds more than a pipe does: the run waits on it, its
  // banner flushed into kofa.txt first.
  run_.wait_until_blocked();
  while (size_of(kofa(dir)) < banner.size() && !run_.ended()) run_.wait_until_blocked();
  return read_file(kofa(dir));
}

void run_on_unread_console::read_console_to_its_end() {
  std::vector<char> buffer(std::size_t{1} << 16);
  // Reads 64 KiB at a time and discards it; the loop stops when read returns 0 at end of file or
  // -1 on error.
  while (::read(console_.read_end.get(), buffer.data(), buffer.size()) > 0) {
  }
}

descriptor capture_file(const temp_dir& dir, std::string_view name) {
  // O_TRUNC makes a reused name start empty; new files get mode 0644.
  return descriptor(::open((dir / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
}

descriptor report_file_held_by_another_run(const temp_dir& dir, std::string_view report) {
  write_file(kofa(dir), report);
  descriptor lock(::open(kofa(dir).c_str(), O_RDWR | O_CLOEXEC));
  // LOCK_NB makes a lock that cannot be taken show up as a test failure instead of blocking the
  // test.
  EXPECT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
  // descriptor has no move constructor, so the number is released and wrapped in a new prvalue
  // that is returned directly.
  return descriptor(lock.release());
}

bool starts_with_a_blank(const std::string& path) {
  descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  char first = 0;
  // A failed open (-1) or an empty file (pread returns 0) both give false.
  return file.get() >= 0 && ::pread(file.get(), &first, 1, 0) == 1 && first == ' ';
}

std::string count_line(std::int32_t count) { return std::to_string(count) + "\n"; }

const std::string& program_output(std::int32_t count) {
  static std::map<std::int32_t, std::string> outputs;
  auto found = outputs.find(count);
  if (found != outputs.end()) return found->second;
  temp_dir dir;
  descriptor in = input_holding(dir, count_line(count));
  descriptor out = capture_file(dir, "stdout");
  descriptor err = capture_file(dir, "stderr");
  {
    // The inner block ends the started child before its stdout capture is read.
    started_child run = start_program(on_descriptors(in.get(), out.get(), err.get()), dir.path());
    EXPECT_EQ(run.wait(), exited(0));
  }
  // std::map never moves its nodes and this map is never erased from, so the returned reference
  // stays valid for the rest of the process.
  return outputs.emplace(count, read_file(dir / "stdout")).first->second;
}

std::string report_problem(const temp_dir& dir, const std::string& full) {
  return whole_line_prefix_problem(read_file(kofa(dir)), full);
}

}  // namespace own_descriptors
}  // namespace test_support
