// Hooks for the tests: compiled into the library, declared here only, and
// included by the tests (and by the files that define them). The program
// itself never calls them.
#pragma once

#include <cstddef>

namespace textio::testing {

// The size of the output buffers made from now on; 0 for the usual
// kOutputBufferBytes. Tests make it tiny to reach the buffer's edges.
void set_output_buffer_bytes(std::size_t bytes);

// Whether the output may take the processor's widest steps where it has
// them (the default; widest_steps.h), or must go the way of every other
// processor.
void set_widest_steps(bool allowed);

// As if a failure report were under way: a later failure only says so and
// aborts at once.
void mark_failure_report_made();

}  // namespace textio::testing
