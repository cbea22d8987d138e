// What the lines are made with: the one line in progress, the formatted
// output under way and the ready-made pieces of short pair lines. There is
// one instance for the run, `channels`. Main flow only (the signal rule:
// docs/maintainers.md, "The signal-safety rule").
#pragma once

#include "textio/flow/formatted_state.h"
#include "textio/flow/line.h"
#include "textio/flow/pair_lines.h"

namespace textio {

class text_channels {
 public:
  line_in_progress& line() { return line_; }
  formatted_output_state& formatted() { return formatted_; }
  pair_line_pieces& pair_pieces() { return pair_pieces_; }

 private:
  line_in_progress line_;
  formatted_output_state formatted_;
  pair_line_pieces pair_pieces_;
};

// In zero-filled storage: about 300 KB that cost nothing in the program
// file.
extern constinit text_channels channels;

}  // namespace textio
