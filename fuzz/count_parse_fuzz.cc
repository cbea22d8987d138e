// Feeds arbitrary bytes to the count entry, once as they are and twice with
// a read error standing in for part of them, and checks what must hold for
// every input. Any violation traps.

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "textio/text/count_parse.h"
#include "support/string_source.h"
#include "textio/text/failure.h"

namespace {

using test_support::string_source;
using textio::count_entry_kind;
using textio::count_entry_result;

constexpr int kSimulatedError = EIO;
// The entry asks for nothing more once it has met the end; the throwing away
// of the rest of the line may meet it once more.
constexpr std::size_t kMaxEndAnswersInParse = 1;
constexpr std::size_t kMaxEndAnswers = 2;
// Fields whose value fits a 64-bit integer, for the plain-integer check.
constexpr std::size_t kMaxPlainDigits = 18;

void require(bool condition) {
  if (!condition) __builtin_trap();
}

struct entry_run {
  count_entry_result result;
  bool met_end_in_parse = false;
  std::size_t position_after_parse = 0;
  std::size_t furthest_after_parse = 0;
  std::size_t end_answers_in_parse = 0;
  std::size_t position_after_discard = 0;
  std::size_t end_answers = 0;
};

entry_run run_entry(std::string_view input, std::size_t error_offset) {
  string_source source(input, error_offset, kSimulatedError);
  entry_run run;
  run.result = textio::parse_count(source);
  run.met_end_in_parse = source.met_end();
  run.position_after_parse = source.position();
  run.furthest_after_parse = source.furthest();
  run.end_answers_in_parse = source.end_answers();
  textio::discard_rest_of_line(source);
  run.position_after_discard = source.position();
  run.end_answers = source.end_answers();
  return run;
}

bool holds_any(std::string_view input, std::string_view members) {
  return input.find_first_of(members) != std::string_view::npos;
}

bool is_documented_failure(const count_entry_result& result, bool read_error_possible) {
  using namespace textio;
  const std::int32_t n = result.what.number;
  const std::string_view context = result.what.context;
  return (n == kEndOfInput && context == kListInContext) ||
         (n == kIncomprehensibleInput &&
          (context == kBadRepetitionContext || context == kExponentFieldContext ||
           context == kInvalidNumberContext)) ||
         (n == kUnexpectedCharacter && context == kInvalidIntegerContext) ||
         (read_error_possible && n == kSimulatedError && context == kListInContext);
}

// Each kind of result needs some character in the input to cause it.
void check_cause_in_input(std::string_view input, const count_entry_result& result) {
  using namespace textio;
  switch (result.kind) {
    case count_entry_kind::value:
      require(holds_any(input, "0123456789"));
      if (result.value != 0) require(holds_any(input, "123456789"));
      return;
    case count_entry_kind::null_value:
      require(holds_any(input, ",/*"));
      return;
    case count_entry_kind::failure:
      if (result.what.number == kUnexpectedCharacter) {
        require(holds_any(input, ".DEde"));
      } else if (result.what.context == kBadRepetitionContext) {
        require(holds_any(input, "*"));
      } else if (result.what.context == kExponentFieldContext) {
        require(holds_any(input, "+-"));
      }
      return;
  }
}

// A field of an optional sign and at most kMaxPlainDigits digits, ended by
// a blank, a line end, a comma, a slash or the end: its value is the plain
// integer, or the out-of-range value.
void check_plain_integer(std::string_view input, const entry_run& run) {
  const std::size_t first = input.find_first_not_of(" \t\n");
  if (first == std::string_view::npos) return;
  std::string_view field = input.substr(first);
  field = field.substr(0, field.find_first_of(" \t\n,/"));
  const bool signed_field = !field.empty() && (field.front() == '+' || field.front() == '-');
  const std::string_view digits = signed_field ? field.substr(1) : field;
  if (digits.empty() || digits.size() > kMaxPlainDigits ||
      digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return;
  }
  std::int64_t expected = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), expected);
  if (field.front() == '-') expected = -expected;
  if (expected < std::numeric_limits<std::int32_t>::min() ||
      expected > std::numeric_limits<std::int32_t>::max()) {
    expected = textio::kOutOfRangeCount;
  }
  require(run.result == textio::count_value(static_cast<std::int32_t>(expected)));
}

void check_clean_run(std::string_view input, const entry_run& run) {
  const bool failed = run.result.kind == count_entry_kind::failure;
  if (failed) require(is_documented_failure(run.result, false));
  check_cause_in_input(input, run.result);

  // The end of input before a value exactly when there is nothing but
  // blanks and line ends.
  const std::size_t first = input.find_first_not_of(" \t\n");
  const bool nothing_typed = first == std::string_view::npos;
  require(nothing_typed ==
          (run.result == textio::count_failure(textio::kEndOfInput, textio::kListInContext)));

  // Never past the line end of the line that holds the value.
  const std::size_t line_end = nothing_typed ? input.size() : input.find('\n', first);
  const std::size_t line_size = line_end == std::string_view::npos ? input.size() : line_end + 1;
  require(run.furthest_after_parse <= line_size);
  require(run.position_after_parse <= run.furthest_after_parse);
  require(run.end_answers_in_parse <= kMaxEndAnswersInParse);
  require(run.end_answers <= kMaxEndAnswers);
  if (!failed) {
    require(run.position_after_parse < line_size || line_size == input.size());
    require(run.position_after_discard == line_size);
  }
  check_plain_integer(input, run);
}

// A read error after `error_offset` bytes: the entry acts as on a text that
// ends there, except that a field it completed by meeting that end, or a
// text with no field before it, fails with the error itself.
void check_error_run(std::string_view input, std::size_t error_offset) {
  const entry_run run = run_entry(input, error_offset);
  const entry_run cut = run_entry(input.substr(0, error_offset), string_source::kNoError);
  if (run.result.kind == count_entry_kind::failure) {
    require(is_documented_failure(run.result, true));
  }
  const bool nothing_before_the_error =
      cut.result == textio::count_failure(textio::kEndOfInput, textio::kListInContext);
  const bool error_met = nothing_before_the_error ||
                         (cut.met_end_in_parse && cut.result.kind != count_entry_kind::failure);
  const count_entry_result expected =
      error_met ? textio::count_read_error(kSimulatedError) : cut.result;
  require(run.result == expected);
  require(run.end_answers_in_parse <= kMaxEndAnswersInParse);
  require(run.end_answers <= kMaxEndAnswers);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_clean_run(input, run_entry(input, string_source::kNoError));
  check_error_run(input, size);
  if (size > 0) check_error_run(input, data[0] % (size + 1));
  return 0;
}
