// macOS: random bytes from arc4random_buf(3), which cannot fail.
#include <stdlib.h>

#include "platform/random.hpp"

namespace tamsok::platform {

Status fillRandom(std::span<std::byte> out) {
  ::arc4random_buf(out.data(), out.size());
  return {};
}

}  // namespace tamsok::platform
