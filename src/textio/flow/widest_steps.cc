#include "textio/flow/widest_steps.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(TALLYWEAVE_WIDEST_STEPS)
#include <immintrin.h>
#endif

#include "textio/flow/testing.h"

namespace textio {

namespace {

#if defined(TALLYWEAVE_WIDEST_STEPS)
constinit int widest_steps_state = -1;  // -1: not asked yet

constexpr std::size_t kWideBytes = 64;
// A period the two registers can hold, whose next store's bytes lie at
// most one period further on.
constexpr std::size_t kShortestWidePeriod = kWideBytes;
constexpr std::size_t kLongestWidePeriod = 2 * kWideBytes;
// Four stores a step, each with a permutation index of its own, so that
// the steps' updates of the indexes do not wait on one another.
constexpr std::size_t kStoresPerStep = 4;

// `index` moved on by `step` bytes of the text (step and index both below
// the period): the byte `step` further on, less a period where it passes
// the end. Sums stay below 2 * 128, so the lesser of the two (unsigned)
// is the one in range: where the one less a period would be negative it
// wraps round to 128 or more, past the sum itself.
TALLYWEAVE_WIDEST_STEPS_TARGET inline __m512i moved_on(__m512i index, __m512i step,
                                                       __m512i step_less_period) {
  return _mm512_min_epu8(_mm512_add_epi8(index, step), _mm512_add_epi8(index, step_less_period));
}

// Every byte of a register the low byte of `value` (a step less a period
// wraps round, as the bytes' sums then do).
TALLYWEAVE_WIDEST_STEPS_TARGET inline __m512i every_byte(std::size_t value) {
  return _mm512_set1_epi8(static_cast<char>(value & 0xff));
}

TALLYWEAVE_WIDEST_STEPS_TARGET void write_repeating_in_registers(char* out, const char* image,
                                                                 std::size_t period,
                                                                 std::size_t size) {
  // The text's first 128 bytes: every byte of it, as the period is at
  // most 128.
  const __m512i low = _mm512_loadu_si512(image);
  const __m512i high = _mm512_loadu_si512(image + kWideBytes);
  const std::size_t store_step = kWideBytes % period;
  const std::size_t long_step = (kStoresPerStep * kWideBytes) % period;
  const __m512i store_step_bytes = every_byte(store_step);
  const __m512i store_step_less_period = every_byte(store_step - period);
  const __m512i long_step_bytes = every_byte(long_step);
  const __m512i long_step_less_period = every_byte(long_step - period);
  // The first store takes bytes 0-63, all below the period.
  alignas(kWideBytes) static constexpr auto kFirstIndex = [] {
    std::array<std::uint8_t, kWideBytes> index{};
    for (std::size_t at = 0; at < kWideBytes; ++at) index[at] = static_cast<std::uint8_t>(at);
    return index;
  }();
  __m512i index[kStoresPerStep];
  index[0] = _mm512_load_si512(kFirstIndex.data());
  for (std::size_t k = 1; k < kStoresPerStep; ++k) {
    index[k] = moved_on(index[k - 1], store_step_bytes, store_step_less_period);
  }
  constexpr std::size_t kStepBytes = kStoresPerStep * kWideBytes;
  std::size_t done = 0;
  for (; done + kStepBytes <= size; done += kStepBytes) {
    for (std::size_t k = 0; k < kStoresPerStep; ++k) {
      _mm512_storeu_si512(out + done + k * kWideBytes,
                          _mm512_permutex2var_epi8(low, index[k], high));
      index[k] = moved_on(index[k], long_step_bytes, long_step_less_period);
    }
  }
  // The rest, a store at a time; the last holds only the bytes left.
  for (std::size_t k = 0; done < size; ++k, done += kWideBytes) {
    const std::size_t left = std::min(size - done, kWideBytes);
    const __mmask64 bytes = left == kWideBytes ? ~__mmask64{0} : (__mmask64{1} << left) - 1;
    _mm512_mask_storeu_epi8(out + done, bytes, _mm512_permutex2var_epi8(low, index[k], high));
  }
}
#endif

void copy_repeating(char* out, const char* image, std::size_t image_bytes, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    const std::size_t copied = std::min(size - done, image_bytes);
    std::memcpy(out + done, image, copied);
    done += copied;
  }
}

}  // namespace

#if defined(TALLYWEAVE_WIDEST_STEPS)
bool widest_steps_available() {
  if (widest_steps_state < 0) widest_steps_state = __builtin_cpu_supports("avx512vbmi") ? 1 : 0;
  return widest_steps_state == 1;
}
#endif

void write_repeating(char* out, const char* image, std::size_t image_bytes, std::size_t period,
                     std::size_t size) {
#if defined(TALLYWEAVE_WIDEST_STEPS)
  if (period >= kShortestWidePeriod && period <= kLongestWidePeriod &&
      image_bytes >= kLongestWidePeriod && widest_steps_available()) {
    write_repeating_in_registers(out, image, period, size);
    return;
  }
#else
  static_cast<void>(period);
#endif
  copy_repeating(out, image, image_bytes, size);
}

void testing::set_widest_steps(bool allowed) {
#if defined(TALLYWEAVE_WIDEST_STEPS)
  widest_steps_state = allowed ? -1 : 0;
#else
  static_cast<void>(allowed);
#endif
}

}  // namespace textio
