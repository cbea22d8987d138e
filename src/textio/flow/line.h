// The one line in progress, shared by every unit and by both kinds of line
// (free-form and formatted). Its characters go straight into the free room
// of the current unit's output buffer, behind the lines already there, so
// that handing the finished line to the stream with its line end is one
// store that publishes it. A line that outgrows the whole buffer uses the
// spare store instead and is copied when it is emitted.
//
// Nothing here is signal-safe (the signal rule: docs/maintainers.md, "The
// signal-safety rule").
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "textio/ending/fd_output.h"

namespace textio {

// The spare store starts with room for 400 characters and grows, doubling
// from 1024, until it holds the line.
inline constexpr std::size_t kInitialLineCapacity = 400;
inline constexpr std::size_t kFirstGrownLineCapacity = 1024;

class line_in_progress {
 public:
  // Starts an empty line on `output`, in the free room of its buffer (the
  // buffer is made on first use; without memory for it the run fails).
  [[gnu::always_inline]] void begin(fd_output& output) {
    output_ = &output;
    position_ = 0;
    if (!output.has_buffer()) {
      begin_without_buffer();
      return;
    }
    store_ = output.free_room();
    capacity_ = output.free_room_size();
    in_buffer_ = true;
  }

  // Characters in the line so far, every blank and sign included.
  std::size_t position() const { return position_; }

  // Room for `extra` more characters and the line end; returns where the
  // next character goes. The caller then calls advance.
  char* reserve(std::size_t extra) {
    if (position_ + extra >= capacity_) grow(position_ + extra);
    return store_ + position_;
  }
  void advance(std::size_t count) { position_ += count; }

  void put_text(std::string_view text) {
    char* out = reserve(text.size());
    if (!text.empty()) std::memcpy(out, text.data(), text.size());
    position_ += text.size();
  }
  void put_blanks(std::size_t count) {
    char* out = reserve(count);
    std::memset(out, ' ', count);
    position_ += count;
  }

  // Hands the line and one newline to the unit's stream and starts the next
  // line at position 0. A write the device refuses ends the run.
  [[gnu::always_inline]] void emit() {
    // reserve always leaves room for the line end.
    store_[position_] = '\n';
    publish(position_ + 1);
  }

  // Characters that fit behind the line so far before the store must grow.
  std::size_t room() const { return capacity_ - position_; }

  // Publishes the line so far, which is made of whole lines that end with
  // their line ends (a batch written at once), and starts the next line at
  // position 0.
  [[gnu::always_inline]] void emit_whole_lines() { publish(position_); }

 private:
  // Hands the store's first `size` characters (whole lines) to the stream
  // and starts the next line at position 0.
  [[gnu::always_inline]] void publish(std::size_t size) {
    position_ = 0;
    if (in_buffer_) {
      output_->commit(size);
      store_ += size;
      capacity_ -= size;
      return;
    }
    emit_from_spare_store(size);
  }

  void begin_without_buffer();
  void grow(std::size_t needed_position);
  void grow_spare_store(std::size_t needed_position, std::size_t kept);
  void ensure_spare_store();
  void use_spare_store();
  void emit_from_spare_store(std::size_t size);

  fd_output* output_ = nullptr;
  char* store_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t position_ = 0;
  bool in_buffer_ = false;
  char* spare_ = nullptr;  // null: the initial spare store
  std::size_t spare_capacity_ = 0;
  char initial_spare_[kInitialLineCapacity] = {};
};

// The one line in progress of the run, shared by every unit and both kinds
// of line; in zero-filled storage.
extern constinit line_in_progress line_under_way;

}  // namespace textio
