// Linux and macOS: the log line goes to descriptor 2, whatever it is.
#include "platform/log_line.hpp"

#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace tamsok::platform {

void logLine(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string line = formatLogLine(local, message);
  // One write keeps lines from concurrent connections whole.
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace tamsok::platform
