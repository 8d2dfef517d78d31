// The owner question, the same on every system, over the system's list of TCP sockets.
#include "platform/port_owner.hpp"

#include <unistd.h>

namespace tamsok::platform {

std::optional<std::uint32_t> listeningOwnerAmong(std::span<const TcpSocketEntry> sockets, std::uint16_t port) {
  std::optional<std::uint32_t> owner;
  for (const TcpSocketEntry& s : sockets) {
    if (s.localPort != port || !s.listening) continue;
    if (!s.loopback && !(s.anyAddress && s.takesIpv4)) continue;
    if (!s.owner || (owner && *owner != *s.owner)) return std::nullopt;
    owner = s.owner;
  }
  return owner;
}

std::optional<std::uint32_t> listeningOwner(std::uint16_t port) {
  const auto sockets = tcpSockets();
  if (!sockets) return std::nullopt;
  return listeningOwnerAmong(*sockets, port);
}

std::uint32_t effectiveUser() { return ::geteuid(); }

}  // namespace tamsok::platform
