// The banner and prompt, and the notice for an odd count.
#pragma once

#include <cstdint>
#include <string_view>

namespace driver {

inline constexpr std::string_view kCreditLine =
    "Made by the Tallyweave authors; write to: authors@example.org.";

void print_header(std::int32_t unit);
// The count may lie one past the 32-bit range (a typed 2147483647 raised
// to the next even number), so it is taken wide.
void print_bye_explanation(std::int32_t unit, std::int64_t count);

}  // namespace driver
