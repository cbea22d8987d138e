#include "textio/line.h"

#include <new>

#include "textio/run.h"
#include "textio/units.h"

namespace textio {

namespace {
char initial_line_store[kInitialLineCapacity + kLineStoreSlack];
}  // namespace

std::int32_t current_unit = kNoUnit;
char* line_store = initial_line_store;
std::size_t line_capacity = kInitialLineCapacity;
std::size_t line_position = 0;

void line_grow(std::size_t needed_position) {
  std::size_t capacity = line_capacity < kFirstGrownLineCapacity ? kFirstGrownLineCapacity
                                                                  : line_capacity;
  while (capacity <= needed_position) {
    if (capacity > static_cast<std::size_t>(-1) / 2) run_fail(kOutOfFreeSpace, "malloc failure");
    capacity *= 2;
  }
  char* grown = new (std::nothrow) char[capacity + kLineStoreSlack];
  if (grown == nullptr) run_fail(kOutOfFreeSpace, "malloc failure");
  std::memcpy(grown, line_store, line_position);
  if (line_store != initial_line_store) delete[] line_store;
  line_store = grown;
  line_capacity = capacity;
}

void line_emit_failed(int error_number) { run_fail_system(error_number, "write"); }

}  // namespace textio
