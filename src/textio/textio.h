// The text channels as the driver and the reports see them: every operation
// they call, and nothing else. Lines go to numbered units: the channels
// connect the standard ones below at start-up, and the driver opens its
// report file on a number of its own; the reports write to whichever unit
// they are given and know nothing of which is a console and which a file.
// Operations return only on success; a failure ends the run with a report
// on standard error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace textio {

// The units run_start connects to standard error, input and output.
inline constexpr std::int32_t kErrorUnit = 0;
inline constexpr std::int32_t kInputUnit = 5;
inline constexpr std::int32_t kOutputUnit = 6;

// The run. run_start sets up the signal handlers, the standard units 0
// (standard error), 5 (standard input) and 6 (standard output) and the exit
// hook. The stops never return: run_stop ends with exit status 0 once every
// unit's lines have reached their device, writing "STOP <text> statement
// executed" to standard error first when given a stop text; run_refuse
// ends with status 1 after writing `message` and a line end to standard
// error, the units flushed and closed as at the stop.
void run_start();
[[noreturn]] void run_stop(std::string_view stop_text);
[[noreturn]] void run_refuse(std::string_view message);

// Units: a named file opened on a unit (it stays as it is until this run's
// turn with it comes, then holds only this run's lines), closed (cut behind
// the lines written), flushed.
void unit_open(std::int32_t unit, std::string_view file_name);
void unit_close(std::int32_t unit);
void unit_flush(std::int32_t unit);
// Whether the lines of `unit` stay in memory for as long as its file
// exists: its descriptor is a regular file on memory-backed storage (tmpfs,
// ramfs), whose pages the kernel cannot write back and reclaim, and its
// lines reach that descriptor (not carried by another unit writing the
// same file). False for a unit not connected, and on systems where the
// storage cannot be told.
bool unit_output_held_in_memory(std::int32_t unit);

// Free-form lines: begin, any items, end. The channel adds the blanks and
// breaks the line before an item that would reach column 80.
void free_line_begin(std::int32_t unit);
void free_put_text(std::string_view text);
// Items are 32-bit values; the wider type lets the bye notice show a count
// raised one past the 32-bit range.
void free_put_integer(std::int64_t value);
void free_line_end();
// The line of one text item.
void free_text_line(std::int32_t unit, std::string_view text);

// Hands the pair lines of free_pair_lines to the unit: put(first, second)
// writes the line of one pair, put.run(first, last, sum) those of i and
// sum - i for i from first to last (32-bit values). Each line is the one
// that free_line_begin, free_put_integer(first), free_put_text(between),
// free_put_integer(second) and free_line_end write, with the same blanks
// and breaks; lines known to be short are written whole from ready-made
// pieces and published together.
class pair_line_sink {
 public:
  pair_line_sink(std::int32_t unit, std::string_view between) : unit_(unit), between_(between) {}
  void operator()(std::int32_t first, std::int32_t second);
  void run(std::int32_t first, std::int32_t last, std::int32_t sum);

 private:
  std::int32_t unit_;
  std::string_view between_;
};

// Calls visit(put) with a pair_line_sink for `unit` and `between`.
template <typename Visit>
void free_pair_lines(std::int32_t unit, std::string_view between, Visit visit) {
  pair_line_sink put(unit, between);
  visit(put);
}

// Formatted lines: items in the fixed-width fields of a layout text such as
// "(A4,24(1X,I2))", which must stay alive until formatted_line_end (the
// failure report shows it). When the items outrun the layout, the line is
// emitted and the layout starts over at its last first-level group. An item
// of the other kind than its field is placed by the field's width with the
// rules of its own kind.
void formatted_line_begin(std::int32_t unit, std::string_view layout_text);
void formatted_put_integer(std::int32_t value);
// formatted_put_integer for each of `count` values in turn, in one go.
void formatted_put_integers(const std::int32_t* values, std::size_t count);
// formatted_put_integer of one value `count` times, in one go: a run of
// cells that look alike (a matrix row's asterisks) goes in whole lines.
void formatted_put_repeated_integer(std::int32_t value, std::size_t count);
void formatted_put_text(std::string_view text);
void formatted_line_end();

// Reads one integer in free form from the unit into `variable`; a null
// entry leaves it unchanged.
void free_read_integer(std::int32_t unit, std::int32_t& variable);

}  // namespace textio
