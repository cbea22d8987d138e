// The matrix's storage: zero cells at start, given back whole.
//
// A large matrix is mapped on its own, starting on a huge-page boundary, so
// that huge pages can cover all of it, and is made present for writing in
// one call where the system offers that: the fill then meets no page
// faults, and a 10000-count matrix costs the kernel as little as a
// touch of fresh memory can. A small one comes from the C library as ever,
// so a small count pays nothing for any of this.
#pragma once

#include <cstddef>
#include <cstdint>

namespace solver {

// Zeroed room for `cells` cells, or nullptr when the system refuses it.
std::int32_t* allocate_zeroed_cells(std::size_t cells);

// Gives back room from allocate_zeroed_cells of that many cells (nullptr
// is allowed).
void free_cells(std::int32_t* storage, std::size_t cells);

// True when room of that many cells is mapped on a huge-page boundary, with
// huge pages advised for all of it.
bool cells_mapped_on_huge_pages(std::size_t cells);

}  // namespace solver
