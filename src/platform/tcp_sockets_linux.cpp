// Linux: the kernel lists each TCP socket of the network namespace, with its owner, in
// /proc/net/tcp (IPv4) and /proc/net/tcp6 (IPv6).
#include "platform/tcp_sockets.hpp"

namespace tamsok::platform {

Status visitTcpSockets(const TcpSocketVisitor& each) {
  return visitProcTcpTables({.ipv4 = "/proc/net/tcp", .ipv6 = "/proc/net/tcp6"}, each);
}

}  // namespace tamsok::platform
