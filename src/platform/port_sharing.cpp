// The decision, the same on every system (std::any_of: the ranges of a Mac's libc++ may be
// incomplete).
#include "platform/port_sharing.hpp"

#include <algorithm>

namespace tamsok::platform {

bool wildcardListenerOn(std::span<const TcpSocketEntry> sockets, std::uint16_t port) {
  return std::any_of(sockets.begin(), sockets.end(), [port](const TcpSocketEntry& s) {
    return s.localPort == port && s.listening && s.anyAddress && s.takesIpv4;
  });
}

}  // namespace tamsok::platform
