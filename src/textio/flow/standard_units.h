// The units connected to the standard descriptors at the start of the
// channels: standard error, input and output. Main flow only.
#pragma once

#include <cstdint>

namespace textio {

inline constexpr int kStandardInputFd = 0;
inline constexpr int kStandardOutputFd = 1;

inline constexpr std::int32_t kErrorUnit = 0;
inline constexpr std::int32_t kInputUnit = 5;
inline constexpr std::int32_t kOutputUnit = 6;

}  // namespace textio
