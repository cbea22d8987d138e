// The end-to-end harness: runs a built program in a fresh temporary working
// directory, with chosen standard input, a chosen starting state of the
// report file, chosen signal dispositions and output sinks, optional signals
// while it runs, and a timeout; returns what it wrote and how it ended, with
// the report file's final state. Also the expected texts of the dialogue.
#pragma once

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "program_runner.h"
#include "support/child.h"
#include "support/temp_dir.h"

namespace test_support {

inline constexpr std::string_view kReportFileName = "kofa.txt";

// Prepares the working directory before the program starts; gets its path.
using directory_setup = std::function<void(const std::filesystem::path& directory)>;

// A regular file at `relative_path` holding exactly `bytes`.
directory_setup file_holding(std::string relative_path, std::string bytes);
// A directory at `relative_path`.
directory_setup directory_at(std::string relative_path);
// The report file already there, holding `bytes`.
directory_setup report_file_holding(std::string bytes);
// A directory where the report file would be.
directory_setup report_file_as_directory();
// The report file's name is a dangling symbolic link into a directory that
// does not exist (make_dangling_symlink): it can be neither opened nor
// created.
directory_setup report_file_as_dangling_link();
// The report file's name is a FIFO that nobody reads: it opens for update,
// and writes block once the FIFO's buffer is full.
directory_setup report_file_as_fifo();

struct program_run : child_settings_setters<program_run> {
  // A command that runs `binary` (its words, before the binary's path):
  // the target's loader or emulator in a cross build. Empty: `binary` is
  // started itself.
  std::vector<std::string> runner;
  std::string binary;
  std::vector<std::string> arguments;   // after the program name
  std::string stdin_bytes;              // empty by default (end of input at once)
  std::vector<directory_setup> setups;  // run in order; none: no report file

  program_run& with_arguments(std::vector<std::string> list) {
    arguments = std::move(list);
    return *this;
  }
  program_run& with_stdin(std::string bytes) {
    stdin_bytes = std::move(bytes);
    return *this;
  }
  program_run& with_setup(directory_setup setup) {
    setups.push_back(std::move(setup));
    return *this;
  }
};

struct program_result : child_result {
  file_snapshot report_file;  // kofa.txt once the program has ended
  temp_dir directory;         // the working directory, kept for inspection

  std::string describe() const;  // the process, both streams and the report file
};

void PrintTo(const program_result& result, std::ostream* out);

// Runs `run.binary` (made absolute against the current directory) with the
// working directory set to a new temporary directory.
program_result run_program(const program_run& run);

// `run.binary` started in `directory` (the setups prepare it first) and
// left to the test: for standard streams on descriptors the test supplies
// (started_child).
started_child start_program(const program_run& run, const std::filesystem::path& directory);

#ifdef TALLYWEAVE_BINARY
// A run of the program under test, set for the end-to-end targets; in a
// cross build, through the command that runs the target's programs.
inline program_run tallyweave_run() {
  program_run run;
  run.runner = kProgramRunner;
  run.binary = TALLYWEAVE_BINARY;
  return run;
}
#endif

// Several runs started together in one new temporary working directory
// (the setups of every run prepare it, in order); each is watched as
// run_program watches one. Returns when all have ended.
struct runs_together_result {
  std::vector<child_result> runs;  // in the order given
  file_snapshot report_file;       // kofa.txt once every run has ended
  temp_dir directory;

  std::string describe() const;  // every run, then the report file
};

void PrintTo(const runs_together_result& result, std::ostream* out);

runs_together_result run_programs_together(const std::vector<program_run>& runs);

// A copy of `binary` that another user may run, in a directory anyone may
// enter (the build tree may lie in a private one), for this object's
// lifetime.
class program_for_everyone {
 public:
  explicit program_for_everyone(const std::string& binary);
  std::string path() const { return (directory_ / "tallyweave").string(); }

 private:
  temp_dir directory_;
};

// Expected text.

// The credit line of the banner, written out here rather than taken from the
// program so that a change to it shows up as a failing test.
inline constexpr std::string_view kCreditLine =
    "Made by the Tallyweave authors; write to: authors@example.org.";
static_assert(kCreditLine.size() == 62, "the banner's credit line has 62 characters");

inline constexpr std::string_view kPromptText = "Please enter the number of competitors/teams:";

// One output line of a free-form line holding `text`: a blank, the text, a
// newline.
std::string free_line(std::string_view text);
// The given lines as they are, each followed by a newline.
std::string text_lines(std::initializer_list<std::string_view> lines);
// The ten banner and prompt lines, as written to standard output and to the
// report file.
std::string banner_and_prompt();

}  // namespace test_support
