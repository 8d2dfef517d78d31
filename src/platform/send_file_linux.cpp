// Linux: sendfile(2) moves file pages to the socket inside the kernel.
#include <sys/sendfile.h>

#include <algorithm>
#include <cerrno>

#include "platform/file_io.hpp"

namespace tamsok::platform {

const bool kHaveSendFile = true;

SendFileResult sendFileChunk(int socket, int fd, std::uint64_t offset, std::uint64_t length) {
  // Bounded chunks let other connections on the same thread get a turn.
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(length, 1U << 20));
  auto off = static_cast<off_t>(offset);
  for (;;) {
    ssize_t n = ::sendfile(socket, fd, &off, count);
    if (n > 0) return {static_cast<std::uint64_t>(n), false};
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return {0, true};
    return {0, false};
  }
}

}  // namespace tamsok::platform
