/*
 * Checks the solver's cell storage: a small request is not put on huge pages and comes back
 * zeroed. A large one is zeroed, writable to its last cell and freed, and a fresh request after
 * the free is zero again. Where huge pages are used the room starts on a 2 MiB boundary, and
 * freeing a null pointer is accepted.
 */
#include "solver/matrix_storage.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

namespace {

// 2 MiB, the boundary a huge-page mapping is expected to start on.
constexpr std::uintptr_t kHugePageBytes = std::uintptr_t{1} << 21;
// The cells of a matrix of count 8 (small) and of count 1000 (a few huge
// pages, not a whole number of them).
constexpr std::size_t kSmallCells = 8 * 8;
constexpr std::size_t kLargeCells = 1000 * 1000;

bool all_zero(const std::int32_t* cells, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (cells[i] != 0) return false;
  }
  return true;
}

TEST(MatrixStorage, SmallRoomIsZeroAndComesFromTheLibrary) {
  EXPECT_FALSE(solver::cells_mapped_on_huge_pages(kSmallCells));
  std::int32_t* const cells = solver::allocate_zeroed_cells(kSmallCells);
  ASSERT_NE(cells, nullptr);
  EXPECT_TRUE(all_zero(cells, kSmallCells));
  solver::free_cells(cells, kSmallCells);
}

TEST(MatrixStorage, LargeRoomIsZeroWritableToItsLastCellAndGivenBack) {
  std::int32_t* const cells = solver::allocate_zeroed_cells(kLargeCells);
  ASSERT_NE(cells, nullptr);
  EXPECT_TRUE(all_zero(cells, kLargeCells));
  // Writing the first and last cells shows the whole length is usable, and leaves nonzero values
  // for the next request to clear.
  cells[0] = 1;
  cells[kLargeCells - 1] = 2;
  EXPECT_EQ(cells[kLargeCells - 1], 2);
  solver::free_cells(cells, kLargeCells);
  // Room asked for again starts from zero, whatever the last held.
  std::int32_t* const again = solver::allocate_zeroed_cells(kLargeCells);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(all_zero(again, kLargeCells));
  solver::free_cells(again, kLargeCells);
}

TEST(MatrixStorage, LargeRoomStartsOnAHugePageBoundaryWhereItIsMapped) {
  // Where the large request is not put on huge pages there is no boundary to check.
  if (!solver::cells_mapped_on_huge_pages(kLargeCells)) {
    GTEST_SKIP() << "anonymous mappings are missing here: the room comes from the C library";
  }
  std::int32_t* const cells = solver::allocate_zeroed_cells(kLargeCells);
  ASSERT_NE(cells, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(cells) % kHugePageBytes, 0u);
  solver::free_cells(cells, kLargeCells);
}

TEST(MatrixStorage, NoRoomIsGivenBackAsNothing) { solver::free_cells(nullptr, kLargeCells); }

}  // namespace
