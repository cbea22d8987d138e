/*
 * Test helpers for files: temp_dir makes a unique directory under TMPDIR, or /tmp, and removes it
 * with all it holds when destroyed or replaced by a move, a moved-from object holding an empty
 * path so that nothing is removed twice. read_file, write_file and the make_ helpers report
 * failures through ADD_FAILURE and carry on, returning empty or partial results instead of
 * throwing. snapshot_file, printable_bytes and first_difference turn file states and byte strings
 * into readable text for assertion messages.
 */
#include "support/temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_limits.h"

namespace test_support {
namespace {

// mkdtemp replaces the six trailing X's with a unique suffix, so they must stay last.
constexpr std::string_view kDirectoryPattern = "tallyweave-test-XXXXXX";
constexpr std::size_t kReadChunk = 1 << 16;

std::string system_error_text(int number) { return std::system_category().message(number); }

}  // namespace

std::filesystem::path temporary_root() {
  const char* from_environment = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  if (from_environment != nullptr && *from_environment != '\0') return from_environment;
  return "/tmp";
}

temp_dir::temp_dir() : temp_dir(temporary_root()) {}

temp_dir::temp_dir(const std::filesystem::path& parent) {
  limit_own_file_size();
  std::string pattern = (parent / kDirectoryPattern).string();
  // mkdtemp rewrites the X's in place, so it gets a writable, NUL-terminated buffer.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << pattern << ": " << system_error_text(errno);
    // path_ stays empty, so the destructor removes nothing.
    return;
  }
  path_ = buffer.data();
}

temp_dir::~temp_dir() { remove(); }

// exchange leaves the source's path empty, so only this object removes the directory.
temp_dir::temp_dir(temp_dir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

temp_dir& temp_dir::operator=(temp_dir&& other) noexcept {
  // Without this check a self-move would remove the object's own directory.
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

void temp_dir::remove() {
  if (path_.empty()) return;
  // A failed removal is ignored: the destructor must not throw.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  path_.clear();
}

std::string read_file(const std::filesystem::path& file) {
  // O_CLOEXEC keeps the descriptor out of any child a test starts.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ADD_FAILURE() << "cannot open " << file << ": " << system_error_text(errno);
    return {};
  }
  std::string bytes;
  // Room for the whole file at once: a report of many megabytes is not
  // copied again each time the string grows.
  struct stat status {};
  if (::fstat(fd, &status) == 0 && status.st_size > 0) {
    const auto size = static_cast<unsigned long long>(status.st_size);
    if (size > kLargestFileRead) {
      ADD_FAILURE() << "not reading " << file << ": " << size << " bytes, more than "
                    << kLargestFileRead;
      ::close(fd);
      return {};
    }
    // One chunk beyond the size, so the last read, which meets the end, needs no new allocation.
    bytes.reserve(static_cast<std::size_t>(size) + kReadChunk);
  }
  for (;;) {
    const std::size_t old_size = bytes.size();
    // The string grows by a chunk and read fills it directly, then it shrinks to what came: for a
    // 100-byte file, 65536 then 100; the next round reads 0 and stops at 100.
    bytes.resize(old_size + kReadChunk);
    const ssize_t got = ::read(fd, bytes.data() + old_size, kReadChunk);
    // An interrupted read is retried with nothing lost.
    if (got < 0 && errno == EINTR) {
      bytes.resize(old_size);
      continue;
    }
    // 0 is the end of the file; a real error also ends the loop, keeping what was read.
    if (got <= 0) {
      bytes.resize(old_size);
      if (got < 0) ADD_FAILURE() << "cannot read " << file << ": " << system_error_text(errno);
      break;
    }
    bytes.resize(old_size + static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

void write_file(const std::filesystem::path& file, std::string_view bytes) {
  // Truncates an existing file; 0644 is then reduced by the umask.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    ADD_FAILURE() << "cannot create " << file << ": " << system_error_text(errno);
    return;
  }
  while (!bytes.empty()) {
    // write may take fewer bytes than offered; the loop sends the rest.
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      ADD_FAILURE() << "cannot write " << file << ": " << system_error_text(errno);
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  ::close(fd);
}

void make_directory(const std::filesystem::path& directory) {
  if (::mkdir(directory.c_str(), 0755) != 0) {
    ADD_FAILURE() << "cannot make directory " << directory << ": " << system_error_text(errno);
  }
}

void make_symlink(const std::filesystem::path& target, const std::filesystem::path& link) {
  if (::symlink(target.c_str(), link.c_str()) != 0) {
    ADD_FAILURE() << "cannot link " << link << " to " << target << ": " << system_error_text(errno);
  }
}

void make_dangling_symlink(const std::filesystem::path& link) {
  // The target is relative, the link's own file name inside kMissingDirectoryName, so it resolves
  // from the link's directory.
  make_symlink(std::filesystem::path(kMissingDirectoryName) / link.filename(), link);
}

file_snapshot snapshot_file(const std::filesystem::path& file) {
  struct stat status {};
  // lstat reports a link as a link without following it; any failure, not only a missing file,
  // counts as absent.
  if (::lstat(file.c_str(), &status) != 0) return {file_kind::absent, {}};
  if (S_ISREG(status.st_mode)) return {file_kind::regular, read_file(file)};
  if (S_ISDIR(status.st_mode)) return {file_kind::directory, {}};
  if (S_ISLNK(status.st_mode)) return {file_kind::symlink, {}};
  return {file_kind::other, {}};
}

std::string file_snapshot::describe() const {
  switch (kind) {
    case file_kind::absent:
      return "(absent)";
    case file_kind::regular:
      return "regular file of " + std::to_string(bytes.size()) + " bytes: \"" +
             printable_bytes(bytes) + "\"";
    case file_kind::directory:
      return "(a directory)";
    case file_kind::symlink:
      return "(a symbolic link)";
    case file_kind::other:
      return "(not a regular file)";
  }
  // Reached only for a value outside the enum.
  return "(unknown)";
}

std::string printable_bytes(std::string_view bytes, std::size_t limit) {
  std::string shown;
  shown.reserve(std::min(bytes.size(), limit) + 16);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The limit counts shown characters, checked before each byte: an escape such as "\x1b" may
    // carry the text up to 3 characters past it.
    if (shown.size() >= limit) {
      shown += "...(" + std::to_string(bytes.size() - i) + " more bytes)";
      break;
    }
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    switch (c) {
      case '\n':
        shown += "\\n";
        break;
      case '\t':
        shown += "\\t";
        break;
      case '\r':
        shown += "\\r";
        break;
      case '\\':
        shown += "\\\\";
        break;
      case '"':
        shown += "\\\"";
        break;
      default:
        // Other control bytes, DEL and bytes from 0x80 on show as \x and two hex digits.
        if (c < 0x20 || c >= 0x7f) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
          shown += escaped;
        } else {
          shown += static_cast<char>(c);
        }
    }
  }
  return shown;
}

std::string first_difference(std::string_view actual, std::string_view expected) {
  std::size_t line_number = 1;
  std::size_t line_start = 0;
  const std::size_t common = std::min(actual.size(), expected.size());
  // Stops at the first byte that differs or at the end of the shorter text; line_start is then the
  // start of the line holding that point.
  for (std::size_t at = 0; at < common && actual[at] == expected[at]; ++at) {
    if (actual[at] == '\n') {
      ++line_number;
      line_start = at + 1;
    }
  }
  const auto line_from = [&](std::string_view text) {
    const std::size_t end = text.find('\n', line_start);
    // When line_start is past the text, as with "a\n" against "a\nb\n", that side shows "(no more
    // text)"; without a later line end, substr takes the rest of the text.
    return printable_bytes(line_start < text.size() ? text.substr(line_start, end - line_start)
                                                    : "(no more text)");
  };
  return "sizes " + std::to_string(actual.size()) + " (actual) and " +
         std::to_string(expected.size()) + " (expected); first difference on line " +
         std::to_string(line_number) + ":\n  actual:   \"" + line_from(actual) +
         "\"\n  expected: \"" + line_from(expected) + "\"";
}

}  // namespace test_support
