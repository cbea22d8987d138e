// The banner and prompt on the console and in the report file, and the ways
// a run can end around them: end of input at the prompt, a report file that
// cannot be written or opened, a console that cannot take output.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "support/platform.h"
#include "support/program_run.h"

namespace test_support {
namespace {

const std::string kEndOfInputReport = text_lines({
    "list in: end of file",
    "apparent state: unit 5 (unnamed)",
    "last format: list io",
    "lately reading direct formatted external IO",
});

const std::string kUnwritableReportFileReport = text_lines({
    "list output start: can't write file",
    "apparent state: unit 7 named kofa.txt",
    "last format: list io",
    "lately writing direct formatted external IO",
});

const std::string kUnopenableReportFileReport = text_lines({
    "open: No such file or directory",
    "apparent state: unit 7 named kofa.txt",
    "lately writing direct unformatted external IO",
});

// An older report file, longer than anything the banner run writes.
std::string long_old_report() {
  std::string bytes;
  while (bytes.size() < 5000) bytes += std::string(99, 'x') + "\n";
  return bytes;
}

struct header_case {
  std::string_view name;
  program_run run;
  std::string expected_out;
  std::string expected_err;
  file_snapshot expected_report_file;
};

std::vector<header_case> header_cases() {
  const file_snapshot banner_file{file_kind::regular, banner_and_prompt()};
  return {
      {"no report file, end of input at the prompt", tallyweave_run(), banner_and_prompt(),
       kEndOfInputReport, banner_file},
      {"older, longer report file is cut to this run's lines",
       tallyweave_run().with_setup(report_file_holding(long_old_report())), banner_and_prompt(),
       kEndOfInputReport, banner_file},
      {"command-line arguments are ignored",
       tallyweave_run().with_arguments({"5", "-h", "--help", "kofa.txt", ""}), banner_and_prompt(),
       kEndOfInputReport, banner_file},
      {"report file is a directory: opened for reading, cannot be written",
       tallyweave_run().with_setup(report_file_as_directory()),
       banner_and_prompt(),
       kUnwritableReportFileReport,
       {file_kind::directory, ""}},
      {"report file can be neither opened nor created: nothing is written",
       tallyweave_run().with_setup(report_file_as_dangling_link()),
       "",
       kUnopenableReportFileReport,
       {file_kind::symlink, ""}},
  };
}

// Every run here ends at or before the count entry with the failure report
// and an abort.
TEST(Header, BannerAndPromptThenTheEndOfTheRun) {
  for (const header_case& c : header_cases()) {
    SCOPED_TRACE(c.name);
    const program_result result = run_program(c.run);
    EXPECT_TRUE(result.killed_by(SIGABRT)) << result.describe();
    EXPECT_EQ(result.out, c.expected_out) << result.describe();
    EXPECT_EQ(result.err, c.expected_err) << result.describe();
    EXPECT_EQ(result.report_file.kind, c.expected_report_file.kind) << result.describe();
    EXPECT_EQ(result.report_file.bytes, c.expected_report_file.bytes) << result.describe();
  }
}

TEST(Header, ReportFileThatIsADirectoryIsLeftUntouched) {
  const std::string entry = std::string(kReportFileName) + "/entry";
  const program_result result = run_program(tallyweave_run()
                                                .with_setup(report_file_as_directory())
                                                .with_setup(file_holding(entry, "kept\n")));
  EXPECT_TRUE(result.killed_by(SIGABRT)) << result.describe();
  EXPECT_TRUE(snapshot_file(result.directory / entry).is_regular_with("kept\n"));
  const auto entries = std::filesystem::directory_iterator(result.directory / kReportFileName);
  EXPECT_EQ(std::distance(begin(entries), end(entries)), 1);
}

TEST(Header, DanglingLinkIsNotFollowedIntoANewDirectory) {
  const program_result result =
      run_program(tallyweave_run().with_setup(report_file_as_dangling_link()));
  EXPECT_TRUE(result.killed_by(SIGABRT)) << result.describe();
  EXPECT_EQ(snapshot_file(result.directory / kMissingDirectoryName).kind, file_kind::absent);
}

// A user who may read an older report but not write it (root may write
// anything, so the run becomes another user): the file opens for reading
// only, the banner's first line finds it cannot be made writable, and
// the older report keeps every byte.
TEST(Header, ReadOnlyOlderReportOfAnotherUserIsLeftWhole) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the program as another user";
  constexpr unsigned kOtherUser = 65534;
  program_run run = tallyweave_run();
  const program_for_everyone program(run.binary);
  run.binary = program.path();
  const std::string older = long_old_report();
  const program_result result = run_program(
      run.with_setup(report_file_holding(older))
          .with_setup([](const std::filesystem::path& directory) {
            // Root's file, readable by all, in a directory the user may
            // enter but not change.
            std::filesystem::permissions(directory, std::filesystem::perms(0755));
            std::filesystem::permissions(directory / kReportFileName, std::filesystem::perms(0644));
          })
          .as_user(kOtherUser));
  EXPECT_TRUE(result.killed_by(SIGABRT)) << result.describe();
  EXPECT_EQ(result.out, banner_and_prompt());
  EXPECT_EQ(result.err, kUnwritableReportFileReport);
  EXPECT_TRUE(result.report_file.is_regular_with(older)) << result.describe();
}

TEST(Header, ConsoleThatRefusesOutputEndsTheRunAtTheFlush) {
  TALLYWEAVE_SKIP_WITHOUT(full_device());
  const program_result result = run_program(tallyweave_run().with_stdout(output_sink::dev_full));
  EXPECT_TRUE(result.killed_by(SIGABRT)) << result.describe();
  EXPECT_TRUE(result.err.starts_with("flush: No space left on device\n")) << result.describe();
}

}  // namespace
}  // namespace test_support
