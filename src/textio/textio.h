// The text channels as the driver and the reports see them: every operation
// they call, and nothing else. Nothing above this header knows which unit is
// the console and which the report file. Operations return only on success;
// a failure ends the run with a report on standard error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace textio {

// The run. run_start sets up the signal handlers, the standard units 0, 5
// and 6 and the exit hook; the stops never return.
void run_start();
[[noreturn]] void run_stop(std::string_view stop_text);
// Ends with exit status 1 after writing `message` to standard error.
[[noreturn]] void run_refuse(std::string_view message);

// Units.
void unit_open(std::int32_t unit, std::string_view file_name);
void unit_close(std::int32_t unit);
void unit_flush(std::int32_t unit);

// Free-form lines: begin, any items, end. The channel adds the blanks and
// breaks the line before an item that would reach column 80.
inline void free_line_begin(std::int32_t unit);
inline void free_put_text(std::string_view text);
// Items are 32-bit values; the wider type lets the bye notice show a count
// raised one past the 32-bit range.
inline void free_put_integer(std::int64_t value);
inline void free_line_end();

// One free-form line per pair that `visit` hands over: visit(put), with
// put taken by reference, calls put(first, second) for each pair in turn
// (32-bit values), or put.run(first, last, sum) for the pairs of i and
// sum - i with i from first to last; each line is
// the one that free_line_begin, free_put_integer(first),
// free_put_text(between), free_put_integer(second) and free_line_end write,
// with the same blanks and breaks. Lines known to be short (small numbers,
// a short text) are written whole and published together.
template <typename Visit>
void free_pair_lines(std::int32_t unit, std::string_view between, Visit visit);

// Formatted lines: items in the fixed-width fields of a layout text such as
// "(A4,24(1X,I2))", which must stay alive until formatted_line_end (the
// failure report shows it). When the items outrun the layout, the line is
// emitted and the layout starts over at its last first-level group. An item
// of the other kind than its field is placed by the field's width with the
// rules of its own kind.
void formatted_line_begin(std::int32_t unit, std::string_view layout_text);
inline void formatted_put_integer(std::int32_t value);
// formatted_put_integer for each of `count` values in turn, in one go.
inline void formatted_put_integers(const std::int32_t* values, std::size_t count);
// formatted_put_integer of one value `count` times, in one go: a run of
// cells that look alike (a matrix row's asterisks) goes in whole lines.
inline void formatted_put_repeated_integer(std::int32_t value, std::size_t count);
void formatted_put_text(std::string_view text);
void formatted_line_end();

// Reads one integer in free form from the unit into `variable`; a null
// entry leaves it unchanged.
void free_read_integer(std::int32_t unit, std::int32_t& variable);

}  // namespace textio

// The inline paths of the lines above.
#include "textio/formatted.h"
#include "textio/free_form.h"
