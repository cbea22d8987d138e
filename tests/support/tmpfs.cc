/*
 * Tells whether a directory lies on tmpfs by asking statfs, and mounts file systems on a fresh
 * mount point inside a temporary directory. The base constructor creates the mount point. A
 * derived constructor then calls mount_here, which either sets mounted_ or records a reason in
 * why_not_. The destructor detaches only what was mounted, and it runs before base_ removes the
 * directory.
 */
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

// base_ is declared before mount_point_, so it is built first and the mount point can be named
// inside it. make_directory creates only that one level.
temporary_mount::temporary_mount(std::string_view point_name) : mount_point_(base_ / point_name) {
  make_directory(mount_point_);
}

// MNT_DETACH marks the mount interface that takes a file system's options.
temporary_mount::~temporary_mount() {
#ifdef MNT_DETACH
  // The destructor body runs before the members are destroyed, so the mount is detached before
  // base_ deletes the directory tree under it.
  if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
#endif
}

void temporary_mount::mount_here([[maybe_unused]] const char* source,
                                 [[maybe_unused]] const char* type,
                                 [[maybe_unused]] const std::string& options,
                                 [[maybe_unused]] std::string_view needs) {
#ifdef MNT_DETACH
  if (::mount(source, mount_point_.c_str(), type, 0, options.c_str()) == 0) {
    mounted_ = true;
    return;
  }
  // errno is read right after the failed mount, before anything else can change it.
  why_not_ = "cannot mount " + std::string(type) + " here (" + std::strerror(errno) +
             "): it needs root or the capability to mount" + std::string(needs);
#else
  why_not_ = "this system has no way known to the tests to mount " + std::string(type);
#endif
}

mounted_tmpfs::mounted_tmpfs(std::string_view size_option) : temporary_mount("tmpfs") {
  mount_here("tmpfs", "tmpfs", std::string(size_option), "");
}

mounted_overlay::mounted_overlay(const std::filesystem::path& upper) : temporary_mount("merged") {
  const std::filesystem::path lower = base() / "lower";
  make_directory(lower);
  make_directory(upper / "upper");
  make_directory(upper / "work");
  mount_here("overlay", "overlay",
             "lowerdir=" + lower.string() + ",upperdir=" + (upper / "upper").string() +
                 ",workdir=" + (upper / "work").string(),
             ", and the overlay file system");
}

}  // namespace test_support
