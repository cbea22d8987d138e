// The text channels as the rest of the program sees them: numbered units,
// free-form and formatted lines, the one count read, and the run's start
// and stop. Nothing above this header knows which unit is the console and
// which the report file.
#pragma once

#include <cstdint>
#include <string_view>

#include "textio/formatted.h"
#include "textio/free_form.h"
#include "textio/run.h"

namespace textio {

void unit_open(std::int32_t unit, std::string_view file_name);
void unit_close(std::int32_t unit);
void unit_flush(std::int32_t unit);

// Reads one integer in free form from the unit into `variable`; a null
// entry leaves it unchanged.
void free_read_integer(std::int32_t unit, std::int32_t& variable);

}  // namespace textio
