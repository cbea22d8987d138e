// What only the tests ask of the solver: starting a case from no storage,
// and a full check of the matrix against the closed form.
#pragma once

#include <cstdint>

namespace solver {

// Gives the storage back; the next reserve starts from zero cells. The
// program's storage lives for the run.
void release_schedule();

// True exactly when n is even, 2 <= n <= kCapacity, and the n x n corner of
// the matrix (diagonal included) equals the closed-form schedule for n. The
// program goes by what solve_for reports (view_of_schedule); this full
// check is the tests' independent witness of it.
bool schedule_is_circle(std::int32_t n);

}  // namespace solver
