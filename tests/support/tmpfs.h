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

// A file system mounted on a fresh directory for the object's lifetime,
// where the machine lets the test mount it; why_not() says why not.
class temporary_mount {
 public:
  ~temporary_mount();
  temporary_mount(const temporary_mount&) = delete;
  temporary_mount& operator=(const temporary_mount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }
  const std::filesystem::path& path() const { return mount_point_; }
  std::filesystem::path operator/(std::string_view name) const { return mount_point_ / name; }

 protected:
  // The mount point: `point_name` in a fresh temporary directory.
  explicit temporary_mount(std::string_view point_name);
  // Mounts `source` of `type` with `options` on the mount point; `needs`
  // says what a refusal may lack, besides root or the capability to mount.
  void mount_here(const char* source, const char* type, const std::string& options,
                  std::string_view needs);
  // The fresh temporary directory the mount point lies in.
  const temp_dir& base() const { return base_; }

 private:
  temp_dir base_;
  std::filesystem::path mount_point_;
  bool mounted_ = false;
  std::string why_not_;
};

// A tmpfs with `size_option` such as "size=256k".
class mounted_tmpfs : public temporary_mount {
 public:
  explicit mounted_tmpfs(std::string_view size_option);
};

// An overlay, its upper layer in `upper` (a mounted tmpfs, say), its lower
// one an empty directory on the temporary root.
class mounted_overlay : public temporary_mount {
 public:
  explicit mounted_overlay(const std::filesystem::path& upper);
};

}  // namespace test_support
