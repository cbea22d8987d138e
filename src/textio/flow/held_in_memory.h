// Whether a unit's file keeps its lines in memory: what the mount table
// says of a stacked file system's upper layer. Main flow only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace textio {

// The mount a descriptor lies on, from the text of its /proc/self/fdinfo
// entry (the line "mnt_id:"); none when the text does not say.
std::optional<int> mount_id_in_descriptor_info(std::string_view info);

// The upper directory of the stacked mount `mount_id` (its "upperdir="
// option, escapes undone), from the text of /proc/self/mountinfo; none when
// the mount is not there or names no upper directory.
std::optional<std::string> upper_directory_in_mount_table(std::string_view table, int mount_id);

}  // namespace textio
