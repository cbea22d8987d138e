// The descriptors of the standard units (their numbers: textio.h) at the
// start of the channels. Main flow only.
#pragma once

#include "textio/textio.h"

namespace textio {

inline constexpr int kStandardInputFd = 0;
inline constexpr int kStandardOutputFd = 1;

}  // namespace textio
