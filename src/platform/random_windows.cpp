// Windows: random bytes from the system's preferred generator (BCryptGenRandom), which needs
// no algorithm handle of ours.
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/random.hpp"

namespace tamsok::platform {

Status fillRandom(std::span<std::byte> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // One call takes at most what a ULONG counts.
    const auto chunk = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, 1u << 30));
    const NTSTATUS status =
        ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data() + done), chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
      char code[16];
      std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
      return Error(std::string("BCryptGenRandom: status ") + code);
    }
    done += chunk;
  }
  return {};
}

}  // namespace tamsok::platform
