// The claim of a named file for a unit (the report file): opening it
// without changing a byte, taking turns with other runs, making sure the
// file is still the one that bears the name, emptying an older report,
// and handing it what else writes the same file (a console or standard
// error redirected into it). Main flow only.
#pragma once

#include <cstdint>
#include <string_view>

namespace textio {

// The file as claimed: its descriptor, and whether it may be written.
struct claimed_file {
  int fd;
  bool opened_for_writing;
};

// Connects `unit` to `fd` at file offset `position` (the unit table's own
// operation, units.h).
using unit_connector = void (*)(std::int32_t unit, int fd, std::int64_t position);

// Claims the file named `name` (already the unit's name in the ending
// state) for `unit` and connects it with `connect`. Ends the run with a
// failure report (context "open") when no way of opening works, when the
// name keeps changing, or when an older report cannot be emptied.
claimed_file claim_report_file(std::int32_t unit, std::string_view name, unit_connector connect);

// Opens `path` for update, above the standard descriptors: a unit opened
// read-only made writable. -1 with errno set when it cannot be.
int open_for_update(const char* path);

}  // namespace textio
