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
#include "platform/tcp_sockets.hpp"

namespace tamsok::platform {

// Whether one of `sockets` listens on every IPv4 address at `port`, so that a server bound
// to one address there would take its connections to that address.
[[nodiscard]] bool wildcardListenerOn(std::span<const TcpSocketEntry> sockets, std::uint16_t port);

// The machine's TCP sockets where binding cannot tell (macOS: the kernel's list, tcpSockets);
// elsewhere none, since the bind itself is refused there.
[[nodiscard]] Result<std::vector<TcpSocketEntry>> tcpSocketsWhereBindCannotTell();

}  // namespace tamsok::platform
