/*
 * Precomputes the text of small integer cells for one field shape, so formatted output copies
 * bytes instead of formatting digits. prepare_narrow_cells fills one entry per value from lowest
 * to largest (skip blanks, then the right-aligned number) plus a final asterisk entry.
 * build_cell_copies then repeats one entry into a run of cells or of whole lines.
 */
#include "textio/flow/narrow_cells.h"

namespace textio::detail {

void prepare_narrow_cells(narrow_cell_table& table, std::size_t skip, std::size_t width) {
  // With width 2, largest is 99 and lowest is -9 (one column goes to the sign), so fitting is 109
  // and entry 109 holds the asterisks.
  const auto largest = static_cast<std::int32_t>(kPowersOfTen64[width]) - 1;
  const auto lowest = -(static_cast<std::int32_t>(kPowersOfTen64[width - 1]) - 1);
  table.skip = skip;
  table.width = width;
  // Copies record this count, so each preparation differs from every copy built before it.
  ++table.layout;
  table.lowest = lowest;
  table.fitting = static_cast<std::uint32_t>(largest - lowest + 1);
  // Beyond the cell, blanks: a copy never leaves anything else behind it.
  for (std::uint32_t entry = 0; entry <= table.fitting; ++entry) {
    char* cell = table.cells[entry];
    std::memset(cell, ' ', kNarrowCellBytes);
    if (entry == table.fitting) {
      std::memset(cell + skip, '*', width);
    } else {
      write_integer_field(cell + skip, width, lowest + static_cast<std::int32_t>(entry));
    }
  }
  std::memset(table.unfit_run, ' ', kUnfitRunBytes);
  for (std::size_t run_cell = 0; run_cell < kUnfitRunCells; ++run_cell) {
    std::memset(table.unfit_run + run_cell * (skip + width) + skip, '*', width);
  }
}

void build_cell_copies(cell_copies& copies, const narrow_cell_table& table, std::uint32_t entry,
                       cell_run run, run_end end) {
  const std::size_t cell = run.cell;
  const std::size_t count = run.count;
  for (std::size_t k = 0; k < count; ++k)
    std::memcpy(copies.bytes + k * cell, table.cells[entry], cell);
  const std::size_t cells_bytes = count * cell;
  copies.lines = 0;
  if (end == run_end::line_end) {
    const std::size_t line_size = cells_bytes + 1;
    copies.bytes[line_size - 1] = '\n';
    // As many whole lines as the copy buffer holds, each being the cells plus a line end.
    copies.lines = sizeof copies.bytes / line_size;
    for (std::size_t k = 1; k < copies.lines; ++k) {
      std::memcpy(copies.bytes + k * line_size, copies.bytes, line_size);
    }
  } else {
    std::memset(copies.bytes + cells_bytes, ' ', kFillBlock);
  }
  copies.entry = entry;
  copies.layout = table.layout;
  copies.count = count;
  copies.built = true;
}

}  // namespace textio::detail
