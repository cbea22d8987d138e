#include "textio/flow/line.h"

#include <cstdlib>

#include "textio/ending/signals.h"
#include "textio/flow/failure_report.h"
#include "textio/flow/testing.h"

namespace textio {

constinit line_in_progress line_under_way;

namespace {

constexpr std::string_view kWriteContext = "write";
constexpr std::string_view kMallocContext = "malloc failure";

// The size of the output buffers made from now on (tests choose others).
constinit std::size_t output_buffer_bytes = kOutputBufferBytes;

[[noreturn]] void fail_write(int error_number) {
  run_fail(failure::system(error_number, kWriteContext));
}

}  // namespace

void line_in_progress::begin_without_buffer() {
  // Without its buffer every line of an output would be a system call of
  // its own, hundreds of times slower: a run that cannot have it ends as
  // one that ran out of memory.
  if (!output_->ensure_buffer(output_buffer_bytes)) {
    run_fail(kOutOfFreeSpace, kMallocContext);
  }
  begin(*output_);
}

void line_in_progress::ensure_spare_store() {
  if (spare_ == nullptr) {
    spare_ = initial_spare_;
    spare_capacity_ = kInitialLineCapacity;
  }
}

void line_in_progress::use_spare_store() {
  ensure_spare_store();
  store_ = spare_;
  capacity_ = spare_capacity_;
  in_buffer_ = false;
}

// Makes the spare store hold more than `needed_position` characters,
// keeping its first `kept` characters.
void line_in_progress::grow_spare_store(std::size_t needed_position, std::size_t kept) {
  ensure_spare_store();
  if (needed_position < spare_capacity_) return;
  std::size_t capacity =
      spare_capacity_ < kFirstGrownLineCapacity ? kFirstGrownLineCapacity : spare_capacity_;
  while (capacity <= needed_position) {
    if (capacity > static_cast<std::size_t>(-1) / 4) run_fail(kOutOfFreeSpace, kMallocContext);
    capacity *= 2;
  }
  // malloc for the reason the output buffers use it (fd_output.cc).
  auto* grown = static_cast<char*>(std::malloc(capacity));
  if (grown == nullptr) run_fail(kOutOfFreeSpace, kMallocContext);
  std::memcpy(grown, spare_, kept);
  if (spare_ != initial_spare_) std::free(spare_);
  spare_ = grown;
  spare_capacity_ = capacity;
}

void line_in_progress::grow(std::size_t needed_position) {
  if (!in_buffer_) {
    grow_spare_store(needed_position, position_);
    use_spare_store();
    return;
  }
  {
    // The published lines go to the device and the line so far moves to
    // the start of the buffer; a handler must not see that half done (a
    // flush that waits lets one in only where the state is whole). Held,
    // not blocked: this is the hot path, and a hold costs no system call.
    const signals_held held;
    char* line_so_far = store_;
    if (const int failed = output_->flush_to_page_boundary_with_signals_held(); failed != 0) {
      fail_write(failed);
    }
    store_ = output_->free_room();
    std::memmove(store_, line_so_far, position_);
    capacity_ = output_->free_room_size();
  }
  if (needed_position < capacity_) return;
  // Longer than the whole buffer: the line moves to the spare store.
  char* line_so_far = store_;
  grow_spare_store(needed_position, 0);
  std::memcpy(spare_, line_so_far, position_);
  use_spare_store();
}

void line_in_progress::emit_from_spare_store(std::size_t size) {
  if (const int failed = output_->put_line(store_, size); failed != 0) fail_write(failed);
  begin(*output_);
}

namespace testing {

void set_output_buffer_bytes(std::size_t bytes) {
  output_buffer_bytes = bytes != 0 ? bytes : kOutputBufferBytes;
}

}  // namespace testing

}  // namespace textio
