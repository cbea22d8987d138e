#include "textio/text/count_parse.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>

namespace textio {

// ---------------------------------------------------------------------------
// Character classes

namespace {

enum class char_class : std::uint8_t {
  none,
  blank,
  line_end,
  digit,
  sign,
  exponent_letter,
  value_separator,
  list_end,
  repeat_mark,
  decimal_point,
};

// The table covers the codes 0 to 127. A code above 127 is classed as
// nothing: it is no sign and no exponent letter (nor anything else), so after
// a field's digits it simply ends the value, and as a field's first character
// it makes the field a number without digits. The end of input is classed as
// nothing too.
inline constexpr int kClassTableSize = 128;

struct class_table {
  char_class entries[kClassTableSize] = {};

  constexpr class_table() {
    assign(" \t", char_class::blank);
    assign("\n", char_class::line_end);
    assign("0123456789", char_class::digit);
    assign("+-", char_class::sign);
    assign("DEde", char_class::exponent_letter);
    assign(",", char_class::value_separator);
    assign("/", char_class::list_end);
    assign("*", char_class::repeat_mark);
    assign(".", char_class::decimal_point);
  }

  constexpr void assign(std::string_view members, char_class kind) {
    for (const char c : members) entries[static_cast<unsigned char>(c)] = kind;
  }
};

inline constexpr class_table kClasses{};

constexpr char_class class_of(int c) {
  return c >= 0 && c < kClassTableSize ? kClasses.entries[c] : char_class::none;
}

constexpr bool is_digit(int c) { return class_of(c) == char_class::digit; }
constexpr bool is_blank(int c) { return class_of(c) == char_class::blank; }

// A comma or a slash: a null value where a value could begin.
constexpr bool is_null_mark(int c) {
  const char_class kind = class_of(c);
  return kind == char_class::value_separator || kind == char_class::list_end;
}

constexpr int digit_value(int c) { return c - '0'; }

// ---------------------------------------------------------------------------
// The value field

inline constexpr int kMaxHeldDigits = 40;
inline constexpr std::int32_t kMaxExponent = 99'999'999;
// Dropped digits stop raising the decimal exponent here, so that no count of
// digits can overflow it. Past this point the value is out of range whatever
// exponent follows: even the most negative one leaves more than ten digits
// before the decimal point.
inline constexpr std::int32_t kDecimalExponentCeiling = 2 * kMaxExponent;

// The decimal order of the value (its digits before the decimal point) from
// which every value is out of range: 10^10 > 2147483648.
inline constexpr std::int64_t kOutOfRangeOrder = 11;
// The order below which every value truncates to 0: below 0.1, far from any
// rounding up to 1.
inline constexpr std::int64_t kZeroOrder = -1;

struct value_field {
  bool minus = false;
  char digits[kMaxHeldDigits] = {};
  int held = 0;
  bool digits_dropped = false;  // more than kMaxHeldDigits significant digits
  std::int32_t decimal_exponent = 0;
  bool digit_seen = false;
  bool repeat_read = false;

  void start_afresh() {
    minus = false;
    held = 0;
    digits_dropped = false;
    decimal_exponent = 0;
    digit_seen = false;
  }

  void take_digit(int c) {
    digit_seen = true;
    if (held == 0 && c == '0') return;  // a leading zero is not held
    if (held < kMaxHeldDigits) {
      digits[held++] = static_cast<char>(c);
      return;
    }
    digits_dropped = true;
    if (decimal_exponent < kDecimalExponentCeiling) ++decimal_exponent;
  }

  bool valid_repeat_count() const { return held > 0 && !digits_dropped && !minus; }
};

// A field that failed, or the character that ended it.
struct field_end {
  bool failed = false;
  count_entry_result failure;
  int ending = kEndOfFile;
};

field_end field_failure(std::int32_t number, std::string_view context) {
  return {true, count_failure(number, context), kEndOfFile};
}

field_end ended_by(int c) { return {false, {}, c}; }

int skip_blanks_and_line_ends(char_source& source) {
  int c = source.get();
  while (class_of(c) == char_class::blank || class_of(c) == char_class::line_end) {
    c = source.get();
  }
  return c;
}

// A value field's optional sign. Returns the character after it.
int read_sign(char_source& source, value_field& field, int c) {
  if (class_of(c) != char_class::sign) return c;
  field.minus = c == '-';
  return source.get();
}

// A value field's digits. Returns the character after them.
int read_digits(char_source& source, value_field& field, int c) {
  while (is_digit(c)) {
    field.take_digit(c);
    c = source.get();
  }
  return c;
}

// An exponent written with its sign alone (as in 5+2, which reads 500),
// from that sign on: the sign `c` and its digits, added to the decimal
// exponent.
field_end read_exponent(char_source& source, value_field& field, int c) {
  const bool negative = c == '-';
  c = source.get();
  if (!is_digit(c)) {
    return field_failure(kIncomprehensibleInput, kExponentFieldContext);
  }
  std::int32_t exponent = 0;
  while (is_digit(c)) {
    exponent = exponent * 10 + digit_value(c);
    if (exponent > kMaxExponent) {
      return field_failure(kIncomprehensibleInput, kExponentFieldContext);
    }
    c = source.get();
  }
  field.decimal_exponent += negative ? -exponent : exponent;
  return ended_by(c);
}

// A value field (a repeat count, a sign, digits, an exponent) up to the
// character that ends it.
field_end read_value_field(char_source& source, value_field& field) {
  int c = source.get();
  for (;;) {
    c = read_digits(source, field, read_sign(source, field, c));
    if (class_of(c) != char_class::repeat_mark || field.repeat_read) break;
    // The digits were a repeat count; one item is read, so it only has to
    // be well formed.
    if (!field.valid_repeat_count()) {
      return field_failure(kIncomprehensibleInput, kBadRepetitionContext);
    }
    field.start_afresh();
    field.repeat_read = true;
    c = source.get();
  }
  const char_class kind = class_of(c);
  if (kind == char_class::decimal_point) {
    return field_failure(kUnexpectedCharacter, kInvalidIntegerContext);
  }
  if (kind == char_class::sign) return read_exponent(source, field, c);
  if (field.digit_seen && kind == char_class::exponent_letter) {
    return field_failure(kUnexpectedCharacter, kInvalidIntegerContext);
  }
  return ended_by(c);
}

// The value of the field as the nearest double truncated toward zero, worked
// out exactly on the decimal digits. Every value that reaches the rounding is
// below 10^10 < 2^53, so each whole number up to it is a double: the nearest
// double truncates to the whole part, or to the next whole number when the
// value lies within half a double's spacing below that number (a tie goes to
// the next whole number, whose significand is even).

// Half the spacing of the doubles just below `next` (a whole number from 1
// to 10^10) is 2^-bits; returns those bits.
int half_spacing_bits_below(std::uint64_t next) {
  const int binary_order = static_cast<int>(std::bit_width(next)) - 1;
  const bool power_of_two = std::has_single_bit(next);
  // Below a power of two the doubles lie twice as close together.
  return std::numeric_limits<double>::digits - binary_order + (power_of_two ? 1 : 0);
}

inline constexpr int kMaxHalfSpacingBits = std::numeric_limits<double>::digits + 1;

// The decimal digits after the point of 1 - 2^-bits: exactly `bits` of them.
class rounding_threshold {
 public:
  explicit rounding_threshold(int bits) : count_(bits) {
    // 2^-bits by halving 1 in decimal, one more digit each time.
    digits_[0] = 5;
    for (int length = 1; length < bits; ++length) {
      int carry = 0;
      for (int i = 0; i <= length; ++i) {
        const int current = carry * 10 + (i < length ? digits_[i] : 0);
        digits_[i] = static_cast<std::uint8_t>(current / 2);
        carry = current % 2;
      }
    }
    // Its last digit is 5, so 1 minus it borrows nowhere but there.
    for (int i = 0; i + 1 < count_; ++i) digits_[i] = static_cast<std::uint8_t>(9 - digits_[i]);
    digits_[count_ - 1] = static_cast<std::uint8_t>(10 - digits_[count_ - 1]);
  }

  int count() const { return count_; }
  // The digit at `place` after the point, from 1; 0 past the last one.
  int digit(int place) const { return place <= count_ ? digits_[place - 1] : 0; }

 private:
  std::uint8_t digits_[kMaxHalfSpacingBits] = {};
  int count_;
};

// The field's value is 0.d1d2... times 10^order, d1 the first held digit.
// The digit at `place` counted from the decimal point: 1 the first after
// it, 0 the last before it, -1 the one before that.
int digit_at_place(const value_field& field, int order, int place) {
  const int index = order + place - 1;
  return index >= 0 && index < field.held ? digit_value(field.digits[index]) : 0;
}

std::uint64_t whole_part(const value_field& field, int order) {
  std::uint64_t whole = 0;
  for (int place = 1 - order; place <= 0; ++place) {
    whole = whole * 10 + static_cast<std::uint64_t>(digit_at_place(field, order, place));
  }
  return whole;
}

// Whether the fraction reaches 1 - 2^-bits.
bool fraction_reaches(const value_field& field, int order, const rounding_threshold& threshold) {
  const int last_place = std::max(threshold.count(), field.held - order);
  for (int place = 1; place <= last_place; ++place) {
    const int digit = digit_at_place(field, order, place);
    if (digit != threshold.digit(place)) return digit > threshold.digit(place);
  }
  return true;
}

std::int32_t field_value(const value_field& field) {
  if (field.held == 0) return 0;
  const std::int64_t order = std::int64_t{field.held} + std::int64_t{field.decimal_exponent};
  if (order >= kOutOfRangeOrder) return kOutOfRangeCount;
  if (order < kZeroOrder) return 0;

  const int small_order = static_cast<int>(order);
  const std::uint64_t whole = whole_part(field, small_order);
  const rounding_threshold threshold(half_spacing_bits_below(whole + 1));
  const std::uint64_t magnitude = whole + (fraction_reaches(field, small_order, threshold) ? 1 : 0);
  constexpr std::uint64_t kLargestPositive = std::numeric_limits<std::int32_t>::max();
  if (magnitude > kLargestPositive + (field.minus ? 1 : 0)) return kOutOfRangeCount;
  const auto value = static_cast<std::int64_t>(magnitude);
  return static_cast<std::int32_t>(field.minus ? -value : value);
}

// What the field read amounts to: its value when it had digits; nothing
// (a null entry, which stores no value) when it was only a value separator
// or a repeat count followed by a blank or a line end; otherwise a failure.
count_entry_result field_outcome(const value_field& field, int ending) {
  if (field.digit_seen) return count_value(field_value(field));
  if (is_null_mark(ending)) return count_null();
  const char_class kind = class_of(ending);
  if (field.repeat_read && (kind == char_class::blank || kind == char_class::line_end)) {
    return count_null();
  }
  return count_failure(kIncomprehensibleInput, kInvalidNumberContext);
}

// After the field, the blanks up to the next item are passed over; the
// character found there is left for the end of the statement.
void look_past_blanks(char_source& source) {
  int c = source.get();
  while (is_blank(c)) c = source.get();
  if (c != kEndOfFile) source.unget(c);
}

}  // namespace

count_entry_result parse_count(char_source& source) {
  const int first = skip_blanks_and_line_ends(source);
  if (first == kEndOfFile) {
    // A read error is reported by its cause (standard input a directory,
    // say), not as the end of input it stopped the read with.
    if (source.read_error() != 0) return count_read_error(source.read_error());
    return count_failure(kEndOfInput, kListInContext);
  }
  if (is_null_mark(first)) return count_null();
  source.unget(first);

  value_field field;
  const field_end end = read_value_field(source, field);
  if (end.failed) return end.failure;
  if (end.ending != kEndOfFile) source.unget(end.ending);

  const count_entry_result outcome = field_outcome(field, end.ending);
  if (outcome.kind == count_entry_kind::failure) return outcome;
  // After the end of input (or a read error) there is nothing to look at.
  if (end.ending != kEndOfFile) look_past_blanks(source);
  if (source.read_error() != 0) {
    return count_read_error(source.read_error());
  }
  return outcome;
}

void discard_rest_of_line(char_source& source) {
  int c = source.get();
  while (c != kEndOfFile && class_of(c) != char_class::line_end) {
    c = source.get();
  }
}

}  // namespace textio
