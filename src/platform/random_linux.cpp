// Random bytes from getrandom(2); it blocks only until the kernel's pool is first seeded.
#include <sys/random.h>

#include <cerrno>

#include "platform/random.hpp"

namespace tamsok::platform {

Status fillRandom(std::span<std::byte> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::fromErrno(errno, "getrandom");
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace tamsok::platform
