// What a piece of the program writes to a unit, read back as bytes.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>

#include "support/child.h"
#include "support/temp_dir.h"
#include "textio/flow/testing.h"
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

// How a child ended that SIGTERM stopped in the middle of a line, and what
// its file then held.
struct ended_output {
  child_result result;
  std::string file;
};

// In a child with output buffers of `buffer_bytes`: connects `unit` to a
// fresh file, runs write(unit), begins one more line and raises SIGTERM
// before it ends.
template <typename Write>
ended_output written_before_termination(std::int32_t unit, std::size_t buffer_bytes, Write write) {
  temp_dir dir;
  const std::string path = (dir / "out.txt").string();
  ended_output ended;
  ended.result = run_in_child([&] {
    textio::run_start();
    textio::testing::set_output_buffer_bytes(buffer_bytes);
    textio::unit_open(unit, path);
    write(unit);
    textio::free_line_begin(unit);
    textio::free_put_text("never ended");
    std::raise(SIGTERM);
  });
  ended.file = read_file(dir / "out.txt");
  return ended;
}

}  // namespace test_support
