// The processor's widest steps: where it permutes the bytes of whole
// 512-bit registers (on x86-64, asked of the processor once), the output's
// hottest loops build 64 bytes of text per store from a couple of
// registers instead of copying it from memory. Everything they write is
// written the same way, byte for byte, where they are missing; tests turn
// them off to reach that way (testing.h).
#pragma once

#include <cstddef>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TALLYWEAVE_WIDEST_STEPS 1
// The target of the functions that take the widest steps.
#define TALLYWEAVE_WIDEST_STEPS_TARGET [[gnu::target("avx512f,avx512bw,avx512vbmi")]]
#endif

namespace textio {

#if defined(TALLYWEAVE_WIDEST_STEPS)
// Whether the widest steps may be taken: the processor has them and no
// test turned them off.
bool widest_steps_available();
#else
constexpr bool widest_steps_available() { return false; }
#endif

// Writes `size` bytes of a text that repeats every `period` bytes (a
// multiple of it), of which `image` holds the first `image_bytes` (whole
// periods, at least one). With the widest steps, a period of 64 to 128
// bytes (a line of a matrix row's asterisks) is made in two registers and
// stored 64 bytes at a time, without reading memory again; any other is
// copied from the image, as much of it at a time as it holds.
void write_repeating(char* out, const char* image, std::size_t image_bytes, std::size_t period,
                     std::size_t size);

}  // namespace textio
