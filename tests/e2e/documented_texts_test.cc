// The texts the README and the manual page quote are the program's own:
// each message, notice, refusal and failure report's first line below is
// taken from a run of the built program, and must stand word for word in
// both documents, with the status a shell shows for that ending. A text
// cannot change without its documentation.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/fault_checks.h"
#include "support/child.h"
#include "support/program_run.h"
#include "support/sanitizers.h"

namespace {

using fault_checks::fault_run;
using fault_checks::signal_ending;
using test_support::directory_setup;
using test_support::exited;
using test_support::input_source;
using test_support::killed;
using test_support::output_sink;
using test_support::process_end;
using test_support::program_result;
using test_support::program_run;
using test_support::signal_event;

std::string read_source_file(std::string_view relative_path) {
  const std::filesystem::path path = std::filesystem::path(TALLYWEAVE_SOURCE_DIR) / relative_path;
  std::ifstream file(path, std::ios::binary);
  EXPECT_TRUE(file) << "cannot read " << path;
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// Runs of blanks and line ends as one blank: both documents wrap their
// lines anywhere.
std::string collapse_blanks(std::string_view text) {
  std::string flat;
  for (const char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!flat.empty() && flat.back() != ' ') flat += ' ';
    } else {
      flat += c;
    }
  }
  return flat;
}

// The README as read: code spans without their backticks, a table's
// escaped bar as a bar.
std::string markdown_text(std::string_view markdown) {
  std::string text;
  for (std::size_t i = 0; i < markdown.size(); ++i) {
    if (markdown[i] == '`') continue;
    if (markdown[i] == '\\' && i + 1 < markdown.size() && markdown[i + 1] == '|') continue;
    text += markdown[i];
  }
  return collapse_blanks(text);
}

// The words of a macro line's arguments, quoted ones whole.
std::vector<std::string> macro_arguments(std::string_view rest) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && rest[i] == ' ') ++i;
    if (i == rest.size()) break;
    std::string word;
    if (rest[i] == '"') {
      for (++i; i < rest.size() && rest[i] != '"'; ++i) word += rest[i];
      ++i;
    } else {
      for (; i < rest.size() && rest[i] != ' '; ++i) word += rest[i];
    }
    words.push_back(std::move(word));
  }
  return words;
}

// Replaces the escapes the manual page uses by the characters they print;
// a font change prints nothing.
std::string unescape_roff(std::string_view roff) {
  std::string text;
  for (std::size_t i = 0; i < roff.size(); ++i) {
    if (roff[i] != '\\' || i + 1 == roff.size()) {
      text += roff[i];
      continue;
    }
    const char escape = roff[++i];
    if (escape == '(' && i + 2 < roff.size()) {
      const std::string_view name = roff.substr(i + 1, 2);
      i += 2;
      if (name == "lq" || name == "rq") {
        text += '"';
      } else if (name == "aq") {
        text += '\'';
      } else {
        text += "\\(" + std::string(name);
      }
    } else if (escape == 'f' && i + 1 < roff.size()) {
      ++i;
    } else if (escape == '-' || escape == '\\') {
      text += escape;
    } else if (escape == 'e') {
      text += '\\';
    } else if (escape == ' ' || escape == '~') {
      text += ' ';
    } else if (escape != '&' && escape != '%') {
      text += '\\';
      text += escape;
    }
  }
  return text;
}

// The manual page as printed: the text lines, and the text of the font
// macros (B, I, alternating BR, RB, ...); the layout macros and comments
// print no words of their own.
std::string roff_text(std::string_view roff) {
  std::string text;
  std::istringstream lines{std::string(roff)};
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with(".\\\"") || line.starts_with("'\\\"")) continue;
    if (!line.starts_with('.')) {
      text += line + "\n";
      continue;
    }
    const std::size_t name_end = std::min(line.find(' '), line.size());
    const std::string macro = line.substr(1, name_end - 1);
    const std::vector<std::string> words = macro_arguments(std::string_view(line).substr(name_end));
    const bool joined = macro == "B" || macro == "I" || macro == "SM" || macro == "SB";
    const auto is_font = [](char c) { return c == 'B' || c == 'I' || c == 'R'; };
    const bool alternating =
        macro.size() == 2 && is_font(macro[0]) && is_font(macro[1]) && macro[0] != macro[1];
    if (!joined && !alternating) continue;
    for (std::size_t w = 0; w < words.size(); ++w) {
      if (joined && w > 0) text += ' ';
      text += words[w];
    }
    text += "\n";
  }
  return collapse_blanks(unescape_roff(text));
}

bool is_word_character(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// `text` stands in `document` as a whole: not inside a longer word or
// number ("status 1" is not found in "status 134").
bool quotes(std::string_view document, std::string_view text) {
  for (std::size_t at = document.find(text); at != std::string_view::npos;
       at = document.find(text, at + 1)) {
    const bool clean_start =
        at == 0 || !is_word_character(text.front()) || !is_word_character(document[at - 1]);
    const std::size_t end = at + text.size();
    const bool clean_end = end == document.size() || !is_word_character(text.back()) ||
                           !is_word_character(document[end]);
    if (clean_start && clean_end) return true;
  }
  return false;
}

struct document {
  std::string_view name;
  std::string text;
};

const std::vector<document>& documents() {
  static const std::vector<document> both = {
      {"README.md", markdown_text(read_source_file("README.md"))},
      {"man/tallyweave.1.in", roff_text(read_source_file("man/tallyweave.1.in"))},
  };
  return both;
}

void expect_documented(std::string_view text, std::string_view what) {
  ASSERT_FALSE(text.empty()) << what << ": the program wrote no text";
  for (const document& doc : documents()) {
    EXPECT_TRUE(quotes(doc.text, text))
        << doc.name << " does not quote \"" << text << "\", the program's text for " << what;
  }
}

// What a shell's "$?" shows for an ending.
std::string shown_status(const process_end& end) {
  const int status = end.how == process_end::kind::killed ? 128 + end.number : end.number;
  return "status " + std::to_string(status);
}

std::string first_line(std::string_view text) {
  return std::string(text.substr(0, std::min(text.find('\n'), text.size())));
}

// The program waiting for its count, sent `signal` once it sits in its read.
program_run interrupted_at_the_prompt(const signal_ending& kind) {
  signal_event event =
      signal_event::when_output_shows(kind.signal, std::string(test_support::kPromptText) + "\n");
  event.after_child_waits = true;
  return fault_run().with_stdin_from(input_source::pipe_held_open).sending(event);
}

// A run that finds kofa.txt locked, as by another run, which lets go once
// the run has said that it waits.
program_run waiting_for_the_report_file() {
  const auto lock = std::make_shared<int>(-1);
  const directory_setup take = [lock](const std::filesystem::path& directory) {
    *lock = ::open((directory / test_support::kReportFileName).c_str(),
                   O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(*lock, 0) << "cannot open kofa.txt to lock it";
    ASSERT_EQ(::flock(*lock, LOCK_EX | LOCK_NB), 0) << "cannot lock kofa.txt";
  };
  const auto release = [lock] {
    if (*lock >= 0) ::close(*lock);
    *lock = -1;
  };
  return fault_run().with_stdin("4\n").with_setup(take).sending(
      signal_event::act_when_stderr_shows("\n", release));
}

struct ending_case {
  std::string_view what;
  program_run run;
  process_end end;
  // Its status is quoted too (a normal end's 0 is a table cell, not a phrase).
  bool status_quoted = true;
  // Address space and descriptor limits do not suit AddressSanitizer.
  bool needs_plain_limits = false;
};

TEST(DocumentedTexts, TheProgramsMessagesAndStatusesAreQuotedInBothDocuments) {
  constexpr unsigned long long kTightAddressSpace = 64ULL << 20;
  const std::vector<ending_case> cases = {
      {"the end of the input", fault_run(), killed(SIGABRT)},
      {"a word instead of a number", fault_run().with_stdin("six\n"), killed(SIGABRT)},
      {"a decimal", fault_run().with_stdin("6.0\n"), killed(SIGABRT)},
      {"a count above capacity", fault_run().with_stdin("20000\n"), exited(1)},
      {"a count too large for the memory at hand",
       fault_run().with_stdin("10000\n").with_limit(RLIMIT_AS, kTightAddressSpace), exited(1), true,
       true},
      {"a standard input that is a directory", fault_run().with_stdin_from(input_source::directory),
       killed(SIGABRT)},
      {"a standard input open for writing only",
       fault_run().with_stdin_from(input_source::write_only), killed(SIGABRT)},
      {"a console that refuses a write",
       fault_run().with_stdin("4\n").with_stdout(output_sink::dev_full), killed(SIGABRT)},
      {"no descriptor left for kofa.txt",
       fault_run().with_stdin_from(input_source::closed).with_limit(RLIMIT_NOFILE, 3),
       killed(SIGABRT), true, true},
      {"SIGINT", interrupted_at_the_prompt(fault_checks::kInterrupt), fault_checks::kInterrupt.end},
      {"SIGTERM", interrupted_at_the_prompt(fault_checks::kTermination),
       fault_checks::kTermination.end},
      {"SIGFPE", interrupted_at_the_prompt(fault_checks::kArithmeticSignal),
       fault_checks::kArithmeticSignal.end},
      {"SIGABRT", interrupted_at_the_prompt(fault_checks::kAbortSignal),
       fault_checks::kAbortSignal.end},
      {"a run waiting for another's kofa.txt", waiting_for_the_report_file(), exited(0), false},
  };
  for (const ending_case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_plain_limits && test_support::kAddressSanitizer) continue;
    const program_result result = run_program(c.run);
    ASSERT_EQ(result.end, c.end) << result.describe();
    expect_documented(first_line(result.err), c.what);
    if (c.status_quoted) expect_documented(shown_status(result.end), c.what);
  }
}

// The prompt is the last line the program writes before it reads.
TEST(DocumentedTexts, ThePromptIsQuotedInBothDocuments) {
  const program_result result = run_program(fault_run());
  std::string_view lines = result.out;
  ASSERT_TRUE(lines.ends_with('\n')) << result.describe();
  lines.remove_suffix(1);
  const std::string_view prompt_line = lines.substr(lines.rfind('\n') + 1);
  // A free-form line: a blank in front.
  ASSERT_TRUE(prompt_line.starts_with(' ')) << result.describe();
  expect_documented(prompt_line.substr(1), "the prompt");
}

}  // namespace
