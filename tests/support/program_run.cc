#include "support/program_run.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <gtest/gtest.h>

namespace test_support {
namespace {

constexpr int kExecFailedStatus = 127;

std::string report_file_description(const file_snapshot& report) {
  return std::string(kReportFileName) + ": " + report.describe();
}

// Runs in the child after fork, so it allocates nothing.
[[noreturn]] void exec_in(const char* directory, const char* binary, char* const argv[]) {
  if (::chdir(directory) == 0) ::execv(binary, argv);
  const char* reason = std::strerror(errno);
  const std::string_view parts[] = {"cannot run ", binary, ": ", reason, "\n"};
  for (std::string_view part : parts) {
    if (::write(STDERR_FILENO, part.data(), part.size()) < 0) break;
  }
  ::_exit(kExecFailedStatus);
}

}  // namespace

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

std::string program_result::describe() const {
  return child_result::describe() + "\n" + report_file_description(report_file);
}

void PrintTo(const program_result& result, std::ostream* out) { *out << result.describe(); }

program_result run_program(const program_run& run) {
  program_result result;
  if (run.binary.empty()) {
    ADD_FAILURE() << "no program to run";
    return result;
  }
  const std::filesystem::path& directory = result.directory.path();
  for (const directory_setup& setup : run.setups) setup(directory);

  // Everything the child needs is built before the fork.
  const std::string binary = std::filesystem::absolute(run.binary).string();
  std::vector<std::string> words{binary};
  words.insert(words.end(), run.arguments.begin(), run.arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string directory_name = directory.string();

  static_cast<child_result&>(result) = run_in_child(
      [&] { exec_in(directory_name.c_str(), binary.c_str(), argv.data()); }, run.stdin_bytes,
      run);
  result.report_file = snapshot_file(directory / kReportFileName);
  return result;
}

std::string free_line(std::string_view text) {
  std::string line(" ");
  line += text;
  line += '\n';
  return line;
}

std::string text_lines(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (std::string_view line : lines) {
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
  for (std::string_view item : items) text += free_line(item);
  return text;
}

}  // namespace test_support
