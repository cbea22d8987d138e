// What a piece of the program writes to a unit, read back as bytes.
#pragma once

#include <cstdint>
#include <string>

#include "support/temp_dir.h"
#include "textio/textio.h"

namespace test_support {

// Connects `unit` to a fresh file, runs write(unit), closes the unit and
// returns the file's bytes.
template <typename Write>
std::string written_to_file(std::int32_t unit, Write write) {
  temp_dir dir;
  textio::unit_open(unit, (dir / "kofa.txt").string());
  write(unit);
  textio::unit_close(unit);
  return read_file(dir / "kofa.txt");
}

}  // namespace test_support
