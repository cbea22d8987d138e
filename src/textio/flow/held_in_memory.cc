// Whether a unit's lines take memory for as long as its file exists.
#include <cstdint>

#include "textio/ending/ending_state.h"
#include "textio/ending/descriptors.h"
#include "textio/textio.h"

#if defined(__linux__)
#include <linux/magic.h>
#include <sys/statfs.h>
#endif

namespace textio {

namespace {

#if defined(__linux__)
// The file system types whose files have no storage but memory. A file
// system that cannot be described (a 32-bit program on one whose block
// counts overflow its fields) is not one of them.
bool on_memory_backed_storage(int fd) {
  struct statfs status {};
  if (::fstatfs(fd, &status) != 0) return false;
  // The magic numbers are 32-bit; f_type's own type differs by target.
  const auto type = static_cast<std::uint32_t>(status.f_type);
  return type == std::uint32_t{TMPFS_MAGIC} || type == std::uint32_t{RAMFS_MAGIC};
}
#else
// Elsewhere no file system is known to be memory-backed.
bool on_memory_backed_storage(int) { return false; }
#endif

}  // namespace

bool unit_output_held_in_memory(std::int32_t unit) {
  if (!valid_unit_number(unit)) return false;
  const unit_link& link = shared_state.unit(unit);
  if (!link.connected() || link.output().carried_elsewhere()) return false;
  return describe_descriptor(link.fd()).kind == descriptor_kind::regular_file &&
         on_memory_backed_storage(link.fd());
}

}  // namespace textio
