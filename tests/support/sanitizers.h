// Whether the tests and the program are built with the sanitizers (g++
// says so by macros, clang by __has_feature): some limits and tools cannot
// be tried under them.
#pragma once

namespace test_support {

#if defined(__has_feature)
#define TALLYWEAVE_HAS_FEATURE(feature) __has_feature(feature)
#else
#define TALLYWEAVE_HAS_FEATURE(feature) 0
#endif

// AddressSanitizer reserves terabytes of address space, needs descriptors
// of its own and ends the process itself when an allocation fails.
inline constexpr bool kAddressSanitizer =
#if defined(__SANITIZE_ADDRESS__) || TALLYWEAVE_HAS_FEATURE(address_sanitizer)
    true;
#else
    false;
#endif

// Any sanitizer, which valgrind cannot run.
inline constexpr bool kSanitized = kAddressSanitizer ||
#if defined(__SANITIZE_UNDEFINED__) || TALLYWEAVE_HAS_FEATURE(undefined_behavior_sanitizer)
                                   true;
#else
                                   false;
#endif

}  // namespace test_support
