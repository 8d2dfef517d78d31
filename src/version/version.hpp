// Version texts such as "1.8.2": a strict parse into three numbers and their order.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tamsok {

// Three numbers, most significant first. When ok is false the numbers mean nothing.
struct ParsedVersion {
  std::array<std::int64_t, 3> numbers{};
  bool ok = false;
};

// Accepts exactly three dot-separated pieces, each "0" or a digit 1-9 followed by digits,
// at most 2^63 - 1. Anything else (signs, leading zeros, white space) gives ok == false.
[[nodiscard]] ParsedVersion parseVersion(std::string_view text);

// True exactly when both texts are versions and a is numerically lower than b. An invalid
// text is in no order with anything, so false here never shows that a is equal or newer.
[[nodiscard]] bool olderThan(std::string_view a, std::string_view b);

}  // namespace tamsok
