// Whether a unit's lines take memory for as long as its file exists.
#include "textio/flow/held_in_memory.h"

#include <cerrno>
#include <charconv>
#include <cstdint>

#include <fcntl.h>

#include "textio/ending/descriptors.h"
#include "textio/ending/ending_state.h"
#include "textio/ending/system_calls.h"
#include "textio/textio.h"

#if defined(__linux__)
#include <linux/magic.h>
#endif

namespace textio {

namespace {

constexpr std::string_view kMountIdField = "mnt_id:";
constexpr std::string_view kUpperDirectoryOption = "upperdir=";
// Between a mount table line's own fields and its file system's.
constexpr std::string_view kFieldsSeparator = " - ";

// Takes from `text` its first piece, up to `separator` or its end, and
// returns it; the separator is taken too.
std::string_view take_piece(std::string_view& text, char separator) {
  const std::size_t end = text.find(separator);
  const std::string_view piece = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return piece;
}

// The number at the start of `text`, blanks skipped; none without one.
std::optional<int> leading_number(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  int number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return number;
}

// A mount table field with its escapes undone: a backslash and three octal
// digits stand for one byte (a blank, a tab, a line end, a backslash).
std::string unescaped(std::string_view field) {
  std::string plain;
  for (std::size_t at = 0; at < field.size(); ++at) {
    const auto octal = [&](std::size_t i) {
      return i < field.size() && field[i] >= '0' && field[i] <= '7';
    };
    if (field[at] == '\\' && octal(at + 1) && octal(at + 2) && octal(at + 3)) {
      plain += static_cast<char>((field[at + 1] - '0') * 64 + (field[at + 2] - '0') * 8 +
                                 (field[at + 3] - '0'));
      at += 3;
    } else {
      plain += field[at];
    }
  }
  return plain;
}

// The value of `option` among the comma-separated `options` (a comma in a
// value is escaped, as every other special byte).
std::optional<std::string> option_value(std::string_view options, std::string_view option) {
  while (!options.empty()) {
    const std::string_view one = take_piece(options, ',');
    if (one.starts_with(option)) return unescaped(one.substr(option.size()));
  }
  return std::nullopt;
}

#if defined(__linux__)
bool is_memory_type(std::uint32_t type) {
  return type == std::uint32_t{TMPFS_MAGIC} || type == std::uint32_t{RAMFS_MAGIC};
}

// The whole text of a small file of /proc; "" when it cannot be read.
std::string text_of_file(const std::string& path) {
  std::string text;
  const int fd = sys().open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return text;
  char piece[4096];
  for (;;) {
    const ssize_t got = sys().read(fd, piece, sizeof piece);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(piece, static_cast<std::size_t>(got));
  }
  sys().close(fd);
  return text;
}

// A stacked file system keeps new and changed files in its upper layer:
// memory when that layer is, or when the run cannot tell (no mount table,
// a layer it cannot see from here): a report wrongly counted costs a
// refusal, one wrongly left out a run killed for want of memory.
bool upper_layer_in_memory(int fd) {
  const std::optional<int> mount_id =
      mount_id_in_descriptor_info(text_of_file("/proc/self/fdinfo/" + std::to_string(fd)));
  if (!mount_id) return true;
  const std::optional<std::string> upper =
      upper_directory_in_mount_table(text_of_file("/proc/self/mountinfo"), *mount_id);
  std::uint32_t type = 0;
  if (!upper || sys().path_file_system_type(upper->c_str(), &type) != 0) return true;
  // A layer stacked once more is not followed.
  return type == std::uint32_t{OVERLAYFS_SUPER_MAGIC} || is_memory_type(type);
}

// The file system types whose files have no storage but memory, and those
// stacked on another. A file system that cannot be described (a 32-bit
// program on one whose block counts overflow its fields) is neither.
bool on_memory_backed_storage(int fd) {
  std::uint32_t type = 0;
  if (sys().file_system_type(fd, &type) != 0) return false;
  if (type == std::uint32_t{OVERLAYFS_SUPER_MAGIC}) return upper_layer_in_memory(fd);
  return is_memory_type(type);
}
#else
// Elsewhere no file system is known to be memory-backed.
bool on_memory_backed_storage(int) { return false; }
#endif

}  // namespace

std::optional<int> mount_id_in_descriptor_info(std::string_view info) {
  while (!info.empty()) {
    const std::string_view line = take_piece(info, '\n');
    if (line.starts_with(kMountIdField)) return leading_number(line.substr(kMountIdField.size()));
  }
  return std::nullopt;
}

std::optional<std::string> upper_directory_in_mount_table(std::string_view table, int mount_id) {
  while (!table.empty()) {
    const std::string_view line = take_piece(table, '\n');
    if (leading_number(line) != mount_id) continue;
    // After the separator: the file system type, its source, its options.
    const std::size_t separator = line.find(kFieldsSeparator);
    if (separator == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(separator + kFieldsSeparator.size());
    take_piece(rest, ' ');
    take_piece(rest, ' ');
    return option_value(take_piece(rest, ' '), kUpperDirectoryOption);
  }
  return std::nullopt;
}

bool unit_output_held_in_memory(std::int32_t unit) {
  if (!valid_unit_number(unit)) return false;
  const unit_link& link = ending_state_of_run.unit(unit);
  if (!link.connected() || link.output().carried_elsewhere()) return false;
  return describe_descriptor(link.fd()).kind == descriptor_kind::regular_file &&
         on_memory_backed_storage(link.fd());
}

}  // namespace textio
