// Whether another program listens on a TCP port through every address. Binding one address
// with SO_REUSEADDR (as the server does, to reuse the port while connections of an earlier
// server linger in TIME_WAIT) succeeds on macOS even while another program of the same user
// listens on 0.0.0.0 or [::] at that port, and then takes that program's connections to the
// bound address; Linux refuses the bind itself. Listeners in TIME_WAIT or any other state
// than listening never count, so the reuse the hand-over relies on is kept.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.hpp"

namespace tamsok::platform {

// One TCP socket of the machine, as far as the question needs it.
struct TcpSocketEntry {
  std::uint16_t localPort = 0;
  bool listening = false;
  bool anyAddress = false;  // bound to 0.0.0.0 or [::]
  bool takesIpv4 = false;   // an IPv4 socket, or an IPv6 one that is not IPv6-only
};

// Whether one of `sockets` listens on every IPv4 address at `port`, so that a server bound
// to one address there would take its connections to that address.
[[nodiscard]] bool wildcardListenerOn(std::span<const TcpSocketEntry> sockets, std::uint16_t port);

// The machine's TCP sockets where binding cannot tell (macOS: the kernel's list, as netstat
// reads it); elsewhere none, since the bind itself is refused there.
[[nodiscard]] Result<std::vector<TcpSocketEntry>> tcpSocketsWhereBindCannotTell();

}  // namespace tamsok::platform
