/*
 * Runs the program under test inside fresh temporary working directories and collects how each run
 * ended, together with the report file's final state. Each run's setups prepare the directory in
 * order. An exec_line is then built in the parent, so that between fork and exec the child only
 * changes directory and calls execv. run_in_child or started_child forks and watches the run, and
 * the report file is snapshotted once the run has ended. The rest of the file builds the expected
 * banner and prompt text and makes a copy of a binary that other users may run.
 */
#include "support/program_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <latch>
#include <memory>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

namespace test_support {
namespace {

// Exit status of a child whose chdir or execv failed; shells use the same value for a command that
// cannot be run.
constexpr int kExecFailedStatus = 127;

// Labels a snapshot with the report file's name: "kofa.txt: " followed by what the snapshot's
// describe gives.
std::string report_file_description(const file_snapshot& report) {
  return std::string(kReportFileName) + ": " + report.describe();
}

// Runs in the child after fork, so it allocates nothing.
[[noreturn]] void exec_in(const char* directory, const char* binary, char* const argv[]) {
  // The chdir comes first, so a relative first word of a runner is resolved from the temporary
  // directory. execv returns only when it fails, and a failed chdir skips it, so both cases fall
  // through with errno set.
  if (::chdir(directory) == 0) ::execv(binary, argv);
  const char* reason = std::strerror(errno);
  // The message goes unbuffered, piece by piece, straight to descriptor 2, and stops at the first
  // failed write. _exit then ends the child without running the exit handlers or stream flushes of
  // the parent's copy.
  const std::string_view parts[] = {"cannot run ", binary, ": ", reason, "\n"};
  for (std::string_view part : parts) {
    if (::write(STDERR_FILENO, part.data(), part.size()) < 0) break;
  }
  ::_exit(kExecFailedStatus);
}

// The binary made absolute and the argument vector, built before the fork;
// with a runner, the runner is what is executed, the binary its argument.
class exec_line {
 public:
  // With runner {"loader"}, binary "bin/t" and arguments {"-v"}, words_ becomes {"loader",
  // "<absolute>/bin/t", "-v"} and binary_ becomes "loader". With no runner, words_ is
  // {"<absolute>/bin/t", "-v"} and binary_ stays the absolute path.
  explicit exec_line(const program_run& run)
      : binary_(std::filesystem::absolute(run.binary).string()) {
    words_ = run.runner;
    words_.push_back(binary_);
    if (!run.runner.empty()) binary_ = run.runner.front();
    words_.insert(words_.end(), run.arguments.begin(), run.arguments.end());
    // argv_ points into the strings of words_, so words_ is never changed after this. Copying is
    // deleted because a copy's pointers would lead into this object's strings.
    for (std::string& word : words_) argv_.push_back(word.data());
    argv_.push_back(nullptr);
  }
  exec_line(const exec_line&) = delete;
  exec_line& operator=(const exec_line&) = delete;

  [[noreturn]] void exec_in(const std::string& directory) const {
    test_support::exec_in(directory.c_str(), binary_.c_str(), argv_.data());
  }

 private:
  std::string binary_;
  std::vector<std::string> words_;
  std::vector<char*> argv_;
};

}  // namespace

// The lambda owns the moved path and bytes, so the setup can run after the arguments are gone. The
// path is joined to whichever directory the setup is handed.
directory_setup file_holding(std::string relative_path, std::string bytes) {
  return [relative_path = std::move(relative_path),
          bytes = std::move(bytes)](const std::filesystem::path& directory) {
    write_file(directory / relative_path, bytes);
  };
}

directory_setup directory_at(std::string relative_path) {
  return [relative_path = std::move(relative_path)](const std::filesystem::path& directory) {
    make_directory(directory / relative_path);
  };
}

directory_setup report_file_holding(std::string bytes) {
  return file_holding(std::string(kReportFileName), std::move(bytes));
}

directory_setup report_file_as_directory() { return directory_at(std::string(kReportFileName)); }

directory_setup report_file_as_dangling_link() {
  return [](const std::filesystem::path& directory) {
    make_dangling_symlink(directory / kReportFileName);
  };
}

// A failed mkfifo is recorded as a non-fatal test failure, and the run goes on without the FIFO.
directory_setup report_file_as_fifo() {
  return [](const std::filesystem::path& directory) {
    const std::filesystem::path fifo = directory / kReportFileName;
    if (::mkfifo(fifo.c_str(), 0644) != 0) {
      ADD_FAILURE() << "mkfifo " << fifo << ": " << std::strerror(errno);
    }
  };
}

std::string program_result::describe() const {
  return child_result::describe() + "\n" + report_file_description(report_file);
}

void PrintTo(const program_result& result, std::ostream* out) { *out << result.describe(); }

program_result run_program(const program_run& run) {
  program_result result;
  // An empty binary fails the test and returns at once: no setup is applied and no process is
  // started.
  if (run.binary.empty()) {
    ADD_FAILURE() << "no program to run";
    return result;
  }
  const std::filesystem::path& directory = result.directory.path();
  for (const directory_setup& setup : run.setups) setup(directory);

  // Everything the child needs is built before the fork.
  const exec_line line(run);
  const std::string directory_name = directory.string();

  // Only the child_result part is assigned, so the result's temporary directory, which holds the
  // setups' work, stays in place.
  static_cast<child_result&>(result) =
      run_in_child([&] { line.exec_in(directory_name); }, run.stdin_bytes, run);
  // The report file is read only after run_in_child returns, once the run has ended.
  result.report_file = snapshot_file(directory / kReportFileName);
  return result;
}

started_child start_program(const program_run& run, const std::filesystem::path& directory) {
  for (const directory_setup& setup : run.setups) setup(directory);
  const exec_line line(run);
  const std::string directory_name = directory.string();
  return started_child([&] { line.exec_in(directory_name); }, run);
}

std::string runs_together_result::describe() const {
  std::string text;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    // For two runs the text is "run 1: …\nrun 2: …\n", followed by the report file's line.
    text += "run " + std::to_string(i + 1) + ": " + runs[i].describe() + "\n";
  }
  return text + report_file_description(report_file);
}

void PrintTo(const runs_together_result& result, std::ostream* out) { *out << result.describe(); }

// One thread per run forks and watches it; the threads wait for each other
// so that the programs start as close together as they can. Between fork
// and exec a child makes only async-signal-safe calls, so forking from
// several threads at once is safe.
runs_together_result run_programs_together(const std::vector<program_run>& runs) {
  runs_together_result result;
  const std::filesystem::path& directory = result.directory.path();
  for (const program_run& run : runs) {
    // An empty binary anywhere stops everything before any process starts, but the setups of the
    // runs before it have already been applied.
    if (run.binary.empty()) {
      ADD_FAILURE() << "no program to run";
      return result;
    }
    for (const directory_setup& setup : run.setups) setup(directory);
  }
  const std::string directory_name = directory.string();
  std::vector<std::unique_ptr<exec_line>> lines;
  // Each exec_line sits behind a unique_ptr because it can be neither copied nor moved while the
  // vector grows. All of them are built before any thread forks.
  for (const program_run& run : runs) lines.push_back(std::make_unique<exec_line>(run));
  result.runs.resize(runs.size());
  // The latch expects one arrival per thread, so no watcher forks until every thread exists and
  // has arrived. With no runs it starts at zero and no thread is created.
  std::latch all_ready(static_cast<std::ptrdiff_t>(runs.size()));
  std::vector<std::thread> watchers;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    watchers.emplace_back([&, i] {
      all_ready.arrive_and_wait();
      // Each thread writes only its own slot, sized beforehand, so no two threads touch the same
      // element.
      result.runs[i] =
          run_in_child([&] { lines[i]->exec_in(directory_name); }, runs[i].stdin_bytes, runs[i]);
    });
  }
  // Every watcher is joined before the snapshot, so the report file reflects all runs.
  for (std::thread& watcher : watchers) watcher.join();
  result.report_file = snapshot_file(directory / kReportFileName);
  return result;
}

std::string free_line(std::string_view text) {
  // "abc" becomes " abc\n", and an empty text becomes " \n".
  std::string line(" ");
  line += text;
  line += '\n';
  return line;
}

std::string text_lines(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (std::string_view line : lines) {
    // {"a", "b"} becomes "a\nb\n", and an empty list gives an empty string.
    text += line;
    text += '\n';
  }
  return text;
}

std::string banner_and_prompt() {
  const std::string_view items[] = {
      "",
      "Tallyweave",
      "--------------------------------",
      "",
      kCreditLine,
      "Use and distribute freely!",
      "",
      "Output will also be saved to file kofa.txt.",
      "",
      kPromptText,
  };
  std::string text;
  // Each of the ten items becomes a free line, so an empty item comes out as a blank followed by a
  // newline.
  for (std::string_view item : items) text += free_line(item);
  return text;
}

program_for_everyone::program_for_everyone(const std::string& binary) {
  // 0755: only the owner may write, while everyone may read the copy, enter the directory and run
  // the binary.
  constexpr auto kAnyoneMayRun = std::filesystem::perms(0755);
  // The directory is opened up first so that another user can reach the copy; copy_file throws if
  // the copy fails.
  std::filesystem::permissions(directory_.path(), kAnyoneMayRun);
  std::filesystem::copy_file(binary, path());
  std::filesystem::permissions(path(), kAnyoneMayRun);
}

}  // namespace test_support
