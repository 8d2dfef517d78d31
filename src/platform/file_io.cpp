// Positional reads.
#include "platform/file_io.hpp"

#include <unistd.h>

#include <cerrno>

namespace tamsok::platform {

std::size_t readAt(int fd, char* out, std::size_t length, std::uint64_t offset) {
  std::size_t got = 0;
  while (got < length) {
    const ssize_t n = ::pread(fd, out + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

bool readFullyAt(int fd, char* out, std::size_t length, std::uint64_t offset) {
  return readAt(fd, out, length, offset) == length;
}

}  // namespace tamsok::platform
