#include "solver/matrix_storage.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace solver {

namespace {

#if defined(MAP_ANONYMOUS)

// The huge page of the common 64-bit systems; a system with another size
// still gets a zeroed, page-aligned mapping, only fewer huge pages.
constexpr std::size_t kHugePageBytes = std::size_t{1} << 21;

std::size_t bytes_of_cells(std::size_t cells) { return cells * sizeof(std::int32_t); }

std::size_t rounded_up(std::size_t bytes, std::size_t unit) {
  return (bytes + unit - 1) / unit * unit;
}

// The length of the mapping behind `cells` cells: whole huge pages. A tail
// on small pages would cost a page fault for each of them (370 of them at
// count 10000, a third of all the run takes), where a whole huge page costs
// one fault and less than a huge page of memory more.
std::size_t mapped_bytes(std::size_t cells) {
  return rounded_up(bytes_of_cells(cells), kHugePageBytes);
}

void unmap_if_any(char* begin, std::size_t bytes) {
  if (bytes > 0) static_cast<void>(munmap(begin, bytes));
}

// Maps `bytes` (whole pages) of fresh zero memory starting on a huge-page
// boundary: a mapping one huge page longer, with what lies outside the
// aligned part given back at once, so the process holds no more than asked.
char* map_on_huge_page_boundary(std::size_t bytes) {
  const std::size_t reach = bytes + kHugePageBytes;
  void* mapped = mmap(nullptr, reach, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  char* const start = static_cast<char*>(mapped);
  const auto address = reinterpret_cast<std::uintptr_t>(start);
  const std::size_t lead = static_cast<std::size_t>(rounded_up(address, kHugePageBytes) - address);
  unmap_if_any(start, lead);
  unmap_if_any(start + lead + bytes, reach - lead - bytes);
  return start + lead;
}

// Huge pages for all of it, then every page made present for writing in
// one call. Either may be refused or missing; that changes nothing but
// speed (the fill's first touch then faults the pages in), so the results
// are not looked at.
void prepare_for_writing([[maybe_unused]] char* begin, [[maybe_unused]] std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
  static_cast<void>(madvise(begin, bytes, MADV_HUGEPAGE));
#endif
#if defined(MADV_POPULATE_WRITE)
  static_cast<void>(madvise(begin, bytes, MADV_POPULATE_WRITE));
#endif
}

#endif

}  // namespace

bool cells_mapped_on_huge_pages([[maybe_unused]] std::size_t cells) {
#if defined(MAP_ANONYMOUS)
  return bytes_of_cells(cells) >= kHugePageBytes;
#else
  return false;
#endif
}

std::int32_t* allocate_zeroed_cells(std::size_t cells) {
#if defined(MAP_ANONYMOUS)
  if (cells_mapped_on_huge_pages(cells)) {
    const std::size_t bytes = mapped_bytes(cells);
    char* const begin = map_on_huge_page_boundary(bytes);
    if (begin == nullptr) return nullptr;
    prepare_for_writing(begin, bytes);
    return reinterpret_cast<std::int32_t*>(begin);
  }
#endif
  return static_cast<std::int32_t*>(std::calloc(cells, sizeof(std::int32_t)));
}

void free_cells(std::int32_t* storage, [[maybe_unused]] std::size_t cells) {
  if (storage == nullptr) return;
#if defined(MAP_ANONYMOUS)
  if (cells_mapped_on_huge_pages(cells)) {
    unmap_if_any(reinterpret_cast<char*>(storage), mapped_bytes(cells));
    return;
  }
#endif
  std::free(storage);
}

}  // namespace solver
