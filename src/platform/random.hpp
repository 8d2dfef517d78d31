// The system's cryptographic random source.
#pragma once

#include <cstddef>
#include <span>

#include "base/result.hpp"

namespace tamsok::platform {

// Fills `out` with bytes from the kernel's cryptographic generator (getrandom on Linux,
// arc4random_buf on macOS, BCryptGenRandom on Windows); the platform's error when it cannot.
Status fillRandom(std::span<std::byte> out);

}  // namespace tamsok::platform
