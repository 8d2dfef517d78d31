// Whether another program listens on a TCP port through every address. Binding one address
// with SO_REUSEADDR (as the server does, to reuse the port while connections of an earlier
// server linger in TIME_WAIT) succeeds on macOS even while another program of the same user
// listens on 0.0.0.0 or [::] at that port, and then takes that program's connections to the
// bound address; Linux refuses the bind itself. Listeners in TIME_WAIT or any other state
// than listening never count, so the reuse the hand-over relies on is kept. On Windows
// SO_REUSEADDR would let a socket take a port that another program's socket holds, so the
// server binds with SO_EXCLUSIVEADDRUSE there (ExclusiveAddressUse): Windows refuses that bind
// while another socket listens at the port on the address or on every address, and allows
// it once that listener and the connections it accepted are closed, so that the next server
// binds right after the hand-over.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#ifdef _WIN32
#include <boost/asio/detail/socket_option.hpp>
#include <boost/asio/detail/socket_types.hpp>
#endif

#include "base/result.hpp"
#include "platform/tcp_sockets.hpp"

namespace tamsok::platform {

// Whether one of `sockets` listens on every IPv4 address at `port`, so that a server bound
// to one address there would take its connections to that address.
[[nodiscard]] bool wildcardListenerOn(std::span<const TcpSocketEntry> sockets, std::uint16_t port);

// The machine's TCP sockets where binding cannot tell (macOS: the kernel's list, tcpSockets);
// elsewhere none, since the bind itself is refused there.
[[nodiscard]] Result<std::vector<TcpSocketEntry>> tcpSocketsWhereBindCannotTell();

#ifdef _WIN32
// The option a listening socket is bound with on Windows, in place of SO_REUSEADDR.
using ExclusiveAddressUse = boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
#endif

}  // namespace tamsok::platform
