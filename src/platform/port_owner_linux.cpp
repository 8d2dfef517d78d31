// Linux: the kernel lists each TCP socket of the network namespace with its owner.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/port_owner.hpp"
#include "platform/unique_fd.hpp"

namespace tamsok::platform {
namespace {

// About 25,000 sockets; a table larger than that is left unread rather than held in memory.
constexpr std::size_t kTableLimit = std::size_t{4} << 20;

// The table's size is not known before it is read (its file size reads as 0).
std::optional<std::string> readTable(const char* path) {
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::string text;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > kTableLimit) return std::nullopt;
  }
}

}  // namespace

std::optional<std::uint32_t> listeningOwner(std::uint16_t port) {
  auto table = readTable("/proc/net/tcp");
  if (!table) return std::nullopt;
  return listeningOwnerIn(*table, port);
}

}  // namespace tamsok::platform
