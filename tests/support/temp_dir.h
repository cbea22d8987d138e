// Fresh temporary directories for tests, and small file helpers that work on
// raw bytes (no text-mode translation, no locale).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace test_support {

// Where temporary directories go: $TMPDIR, or /tmp.
std::filesystem::path temporary_root();

// A new, empty directory under temporary_root(), removed with everything in
// it when the object is destroyed. Movable, not copyable.
class temp_dir {
 public:
  temp_dir();
  // The same under `parent` instead.
  explicit temp_dir(const std::filesystem::path& parent);
  ~temp_dir();
  temp_dir(temp_dir&& other) noexcept;
  temp_dir& operator=(temp_dir&& other) noexcept;
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of an entry of this directory.
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  void remove();
  std::filesystem::path path_;
};

// The largest file read whole: what a child may write at most under its
// default file size limit (kDefaultOutputLimit in support/child.h). A larger
// file, such as an older report file left unemptied, would take gigabytes
// of memory, or more than a 32-bit test's address space.
inline constexpr unsigned long long kLargestFileRead = 1ULL << 30;

// The whole content of a file as bytes. Fails the current test (and returns
// an empty string) when the file cannot be read or is larger than
// kLargestFileRead.
std::string read_file(const std::filesystem::path& file);
// Creates or replaces a regular file holding exactly `bytes`.
void write_file(const std::filesystem::path& file, std::string_view bytes);
// Creates one directory; its parent must exist.
void make_directory(const std::filesystem::path& directory);
// Creates a symbolic link at `link` pointing to `target` (which need not exist).
void make_symlink(const std::filesystem::path& target, const std::filesystem::path& link);
// The directory, beside a dangling link, that its target lies in; it is
// never created.
inline constexpr std::string_view kMissingDirectoryName = "missing-directory";
// Creates a symbolic link at `link` to kMissingDirectoryName/<link's name>,
// so that the link can be neither followed nor created through.
void make_dangling_symlink(const std::filesystem::path& link);

// What a path holds, seen without following a final symbolic link.
enum class file_kind { absent, regular, directory, symlink, other };

struct file_snapshot {
  file_kind kind = file_kind::absent;
  std::string bytes;  // the content when `kind` is regular, else empty

  bool is_regular_with(std::string_view expected) const {
    return kind == file_kind::regular && bytes == expected;
  }
  // For failure messages: the kind, and the content of a regular file.
  std::string describe() const;
};

file_snapshot snapshot_file(const std::filesystem::path& file);

// Bytes shown with C escapes for control characters and cut after `limit`
// characters, so that failure messages stay readable.
std::string printable_bytes(std::string_view bytes, std::size_t limit = 4000);

// Where two long texts first part, line by line, for failure messages that
// stay short when the texts are megabytes long.
std::string first_difference(std::string_view actual, std::string_view expected);

}  // namespace test_support
