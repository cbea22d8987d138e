#include "support/tmpfs.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#if defined(__linux__)
#include <linux/magic.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#endif

namespace test_support {

std::optional<bool> on_tmpfs([[maybe_unused]] const std::filesystem::path& directory) {
#if defined(__linux__)
  struct statfs status {};
  if (::statfs(directory.c_str(), &status) != 0) return std::nullopt;
  // The magic number is 32-bit; f_type's own type differs by target.
  return static_cast<std::uint32_t>(status.f_type) == std::uint32_t{TMPFS_MAGIC};
#else
  return std::nullopt;
#endif
}

mounted_tmpfs::mounted_tmpfs([[maybe_unused]] std::string_view size_option)
    : mount_point_(base_ / "tmpfs") {
  make_directory(mount_point_);
  // MNT_DETACH marks the mount interface that takes a tmpfs's size.
#ifdef MNT_DETACH
  const std::string options(size_option);
  if (::mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, options.c_str()) == 0) {
    mounted_ = true;
  } else {
    why_not_ = "cannot mount a tmpfs here (" + std::string(std::strerror(errno)) +
               "): it needs root or the capability to mount";
  }
#else
  why_not_ = "this system has no way known to the tests to mount a tmpfs of a given size";
#endif
}

mounted_tmpfs::~mounted_tmpfs() {
#ifdef MNT_DETACH
  if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
#endif
}

mounted_overlay::mounted_overlay([[maybe_unused]] const std::filesystem::path& upper)
    : mount_point_(base_ / "merged") {
  make_directory(mount_point_);
#ifdef MNT_DETACH
  const std::filesystem::path lower = base_ / "lower";
  make_directory(lower);
  make_directory(upper / "upper");
  make_directory(upper / "work");
  const std::string options = "lowerdir=" + lower.string() +
                              ",upperdir=" + (upper / "upper").string() +
                              ",workdir=" + (upper / "work").string();
  if (::mount("overlay", mount_point_.c_str(), "overlay", 0, options.c_str()) == 0) {
    mounted_ = true;
  } else {
    why_not_ = "cannot mount an overlay here (" + std::string(std::strerror(errno)) +
               "): it needs root or the capability to mount, and the overlay file system";
  }
#else
  why_not_ = "this system has no way known to the tests to mount an overlay";
#endif
}

mounted_overlay::~mounted_overlay() {
#ifdef MNT_DETACH
  if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
#endif
}

}  // namespace test_support
