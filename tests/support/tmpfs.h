// Memory-backed storage in the tests: telling whether a directory lies on
// it, and a tmpfs of a chosen size mounted for a test's lifetime.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace test_support {

// Whether `directory` lies on a tmpfs; no value where the tests cannot tell
// (systems other than Linux, a directory that cannot be described).
std::optional<bool> on_tmpfs(const std::filesystem::path& directory);

// A tmpfs mounted on a fresh directory for the object's lifetime, with
// `size_option` such as "size=256k", where the machine lets the test mount
// one (it needs root, or the capability to mount); why_not() says why not.
class mounted_tmpfs {
 public:
  explicit mounted_tmpfs(std::string_view size_option);
  ~mounted_tmpfs();
  mounted_tmpfs(const mounted_tmpfs&) = delete;
  mounted_tmpfs& operator=(const mounted_tmpfs&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }
  const std::filesystem::path& path() const { return mount_point_; }
  std::filesystem::path operator/(std::string_view name) const { return mount_point_ / name; }

 private:
  temp_dir base_;
  std::filesystem::path mount_point_;
  bool mounted_ = false;
  std::string why_not_;
};

// An overlay mounted on a fresh directory for the object's lifetime, its
// upper layer in `upper` (a mounted tmpfs, say), its lower one an empty
// directory on the temporary root; why_not() says why it could not be.
class mounted_overlay {
 public:
  explicit mounted_overlay(const std::filesystem::path& upper);
  ~mounted_overlay();
  mounted_overlay(const mounted_overlay&) = delete;
  mounted_overlay& operator=(const mounted_overlay&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }
  const std::filesystem::path& path() const { return mount_point_; }
  std::filesystem::path operator/(std::string_view name) const { return mount_point_ / name; }

 private:
  temp_dir base_;
  std::filesystem::path mount_point_;
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace test_support
