// Judges one signal trial from files, so that scripts/fault_soak uses the
// same judge as the fault tests (support/signal_trial.h). Prints the
// outcome's name and exits with 0, or "problem: ..." and exits with 1;
// exits with 2 on a usage error.
#include <sys/stat.h>

#include <charconv>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "support/program_run.h"
#include "support/signal_trial.h"

namespace {

using test_support::process_end;

// Printed on standard error after any usage error; main then returns 2, which a script tells apart
// from a judged problem (1).
constexpr std::string_view kUsage =
    "usage: signal_trial_check --message LINE --ending exit:N|signal:N\n"
    "         --full FILE --old-report FILE --dialogue-size N\n"
    "         --trigger console|report --at N [--in-time-below N]\n"
    "         --status exit:N|signal:N|hung [--not-sent]\n"
    "         --stdout FILE --stderr FILE --report FILE\n"
    "LINE: the signal's message without its line end. --in-time-below: a\n"
    "console byte below which the signal surely came before the run's end\n"
    "(default: the full output's size).\n";

// Thrown for any bad argument or unreadable input file; main catches it, so a bad invocation never
// yields an outcome.
struct usage_error {
  std::string what;
};

// Reads in binary mode, so line ends and any byte reach the judge unchanged; a file that cannot be
// opened is a usage error, not a problem of the run.
std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw usage_error{"cannot read " + path};
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The content of a regular file; none for anything else (absent included).
std::optional<std::string> read_regular(const std::string& path) {
  // lstat does not follow links, so a symbolic link to a regular file counts as no regular file,
  // the same as an absent path.
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return read_bytes(path);
}

// from_chars must consume the whole text, so "12x", "" or "-1" are rejected rather than read in
// part.
std::size_t parse_size(std::string_view name, std::string_view text) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    throw usage_error{std::string(name) + ": not a size: " + std::string(text)};
  }
  return value;
}

// "exit:N", "signal:N", and where allowed "hung".
process_end parse_end(std::string_view name, std::string_view text, bool hung_allowed) {
  // "hung" is allowed only for the run's status, never for the expected ending, and carries the
  // number 0.
  if (hung_allowed && text == "hung") return process_end{process_end::kind::timed_out, 0};
  for (const auto& [prefix, how] : {std::pair{std::string_view("exit:"), process_end::kind::exited},
                                    std::pair{std::string_view("signal:"), process_end::kind::killed}}) {
    if (text.starts_with(prefix)) {
      const std::size_t number = parse_size(name, text.substr(prefix.size()));
      // A number above 255 leaves the loop for the "not an ending" error instead of being cast;
      // "signal:300" is rejected.
      if (number > 255) break;
      return process_end{how, static_cast<int>(number)};
    }
  }
  throw usage_error{std::string(name) + ": not an ending: " + std::string(text)};
}

int judge(int argc, char** argv) {
  // std::less<> lets the lookups below use a string_view key; a repeated option keeps its last
  // value.
  std::map<std::string, std::string, std::less<>> options;
  bool not_sent = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (name == "--not-sent") {
      not_sent = true;
    } else if (name.starts_with("--") && i + 1 < argc) {
      options[std::string(name.substr(2))] = argv[++i];
    } else {
      throw usage_error{"unexpected argument: " + std::string(name)};
    }
  }
  const auto option = [&](std::string_view name) -> const std::string& {
    const auto found = options.find(name);
    if (found == options.end()) throw usage_error{"missing --" + std::string(name)};
    return found->second;
  };

  // The line end is added here so that the message compares with standard error byte for byte.
  const std::string message = option("message") + "\n";
  const std::string full = read_bytes(option("full"));
  const std::string old_report = read_bytes(option("old-report"));
  const std::string banner = test_support::banner_and_prompt();
  const std::string out = read_bytes(option("stdout"));
  const std::string err = read_bytes(option("stderr"));
  const std::optional<std::string> report = read_regular(option("report"));

  // The views in trial and run point into the local strings above, which live until judge returns.
  test_support::signal_trial trial;
  trial.message = message;
  trial.ending = parse_end("--ending", option("ending"), false);
  trial.full = full;
  trial.old_report = old_report;
  trial.banner = banner;
  trial.dialogue_size = parse_size("--dialogue-size", option("dialogue-size"));
  const std::string& trigger = option("trigger");
  if (trigger != "console" && trigger != "report") {
    throw usage_error{"--trigger: console or report, not " + trigger};
  }
  trial.trigger = trigger == "console" ? test_support::signal_trigger::console_byte
                                       : test_support::signal_trigger::report_byte;
  trial.at_byte = parse_size("--at", option("at"));
  // Without --in-time-below every console byte counts as in time, so a normal end after any
  // console trigger is a lost signal.
  trial.console_bytes_in_time = options.contains("in-time-below")
                                    ? parse_size("--in-time-below", option("in-time-below"))
                                    : full.size();

  test_support::signal_trial_run run;
  // The signal counts as sent unless --not-sent appears anywhere among the arguments.
  run.signal_sent = !not_sent;
  run.end = parse_end("--status", option("status"), true);
  run.out = out;
  run.err = err;
  // Left empty when read_regular found no regular file.
  if (report) run.report = *report;

  const test_support::signal_verdict verdict = test_support::judge_signal_trial(trial, run);
  std::cout << verdict.describe() << "\n";
  // 1 for a problem; 2 comes only from main.
  return verdict.ok() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return judge(argc, argv);
  } catch (const usage_error& error) {
    std::cerr << "signal_trial_check: " << error.what << "\n" << kUsage;
    return 2;
  }
}
