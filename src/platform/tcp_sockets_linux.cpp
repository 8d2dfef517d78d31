// Linux: the kernel lists each IPv4 TCP socket of the network namespace, with its owner, in
// /proc/net/tcp.
#include <cerrno>
#include <string>

#include "platform/file_io.hpp"
#include "platform/tcp_sockets.hpp"

namespace tamsok::platform {
namespace {

constexpr const char* kTable = "/proc/net/tcp";
// About 25,000 sockets; a table larger than that is left unread rather than held in memory.
constexpr std::size_t kTableLimit = std::size_t{4} << 20;

}  // namespace

Result<std::vector<TcpSocketEntry>> tcpSockets() {
  // Read to its end: its size is not known before (the file's reads as 0).
  auto file = openForReading(kTable);
  if (!file) return file.error();
  auto text = readUpTo(file->get(), kTableLimit + 1);
  if (!text) return Error::fromCode(text.error().cause, std::string("read ") + kTable);
  if (text->size() > kTableLimit) return Error::fromErrno(EFBIG, std::string("read ") + kTable);
  auto sockets = tcpSocketsInProcTable(*text);
  if (!sockets) return Error(std::string(kTable) + ": a line that cannot be read");
  return std::move(*sockets);
}

}  // namespace tamsok::platform
