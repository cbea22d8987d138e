#include "textio/line.h"

#include <new>

#include "textio/posix_io.h"
#include "textio/run.h"
#include "textio/units.h"

namespace textio {

namespace {

char initial_spare_store[kInitialLineCapacity];
char* spare_store = initial_spare_store;
std::size_t spare_capacity = kInitialLineCapacity;

constexpr std::string_view kWriteContext = "write";

// Makes the spare store hold more than `needed_position` characters,
// keeping its first `kept` characters.
void grow_spare_store(std::size_t needed_position, std::size_t kept) {
  if (needed_position < spare_capacity) return;
  std::size_t capacity = spare_capacity < kFirstGrownLineCapacity ? kFirstGrownLineCapacity
                                                                   : spare_capacity;
  while (capacity <= needed_position) {
    if (capacity > static_cast<std::size_t>(-1) / 4) run_fail(kOutOfFreeSpace, "malloc failure");
    capacity *= 2;
  }
  char* grown = new (std::nothrow) char[capacity];
  if (grown == nullptr) run_fail(kOutOfFreeSpace, "malloc failure");
  std::memcpy(grown, spare_store, kept);
  if (spare_store != initial_spare_store) delete[] spare_store;
  spare_store = grown;
  spare_capacity = capacity;
}

void use_spare_store() {
  line_store = spare_store;
  line_capacity = spare_capacity;
  line_in_buffer = false;
}

// Moves the line so far from the buffer into the spare store.
void move_line_to_spare_store(std::size_t needed_position) {
  grow_spare_store(needed_position, 0);
  std::memcpy(spare_store, line_store, line_position);
  use_spare_store();
}

}  // namespace

std::int32_t current_unit = kNoUnit;
char* line_store = initial_spare_store;
std::size_t line_capacity = kInitialLineCapacity;
std::size_t line_position = 0;
bool line_in_buffer = false;

void line_attach_slow(std::int32_t unit) {
  if (unit_table[unit].output.ensure_buffer()) {
    line_attach(unit);
  } else {
    use_spare_store();
  }
}

void line_grow(std::size_t needed_position) {
  if (!line_in_buffer) {
    grow_spare_store(needed_position, line_position);
    use_spare_store();
    return;
  }
  fd_output& output = unit_table[current_unit].output;
  {
    // The published lines go to the device and the line so far moves to
    // the start of the buffer; a handler must not see that half done.
    signal_block blocked;
    char* line_so_far = line_store;
    if (const int failed = output.flush(); failed != 0) line_emit_failed(failed);
    line_store = output.free_room();
    std::memmove(line_store, line_so_far, line_position);
    line_capacity = output.free_room_size();
  }
  if (needed_position >= line_capacity) move_line_to_spare_store(needed_position);
}

void line_emit_from_spare_store(std::size_t size) {
  if (const int failed = unit_table[current_unit].output.put_line(line_store, size); failed != 0) {
    line_emit_failed(failed);
  }
  line_attach(current_unit);
}

void line_emit_failed(int error_number) { run_fail_system(error_number, kWriteContext); }

}  // namespace textio
