// The units as the main flow knows them, beyond what an ending sees of
// them (ending_state.h): each unit's input and whether it may be written,
// the start of the channels and of each statement, and making a unit
// writable. unit_open, unit_close and unit_flush, declared in textio.h,
// are defined here too. Main flow only.
#pragma once

#include <cstdint>
#include <string_view>

#include "textio/flow/fd_input.h"
#include "textio/flow/statement.h"

namespace textio {

// What the main flow alone keeps of a unit, beside what an ending sees of
// it (unit_link, ending_state.h): its input, whether its descriptor was
// opened so that it may be written (unit_link::writing() says whether it
// has been readied for lines), and whether its input has ended.
struct unit_flow_record {
  fd_input input;
  bool opened_for_writing = false;
  bool at_end = false;
};

// The record of `unit` (a valid unit number).
unit_flow_record& unit_state(std::int32_t unit);

// Connects units 0, 5 and 6 to the standard descriptors and marks the
// channels started; 131 "I/O recursion" if a statement is under way.
void channels_start();

// The context of a failure as a statement starts.
inline constexpr std::string_view kStatementStartContext = "startio";

// The start shared by every statement on a unit: the channels started
// unless they are idle, and the statement marked busy; 101 "illegal unit
// number" for a unit outside the table. The caller then records the
// statement (statement.begin) once its own checks have passed.
void statement_start_on(std::int32_t unit);

// Whether a statement may begin without the start above: the channels
// have started and no statement is under way.
bool channels_idle();

// Makes sure the unit can take a line; 127 with `context` when it cannot.
void unit_make_writable(std::int32_t unit, std::string_view context);

// unit_flush of every unit, in increasing order.
void unit_flush_all();

}  // namespace textio
