// Which user owns the socket that listens on a loopback port. Another user's server on the
// studio port is neither this user's to hand over nor to open: its pages would share the
// studio's origin, and so this user's stored studio data.
#pragma once

#include <cstdint>
#include <span>

#include "base/result.hpp"
#include "platform/socket_owner.hpp"
#include "platform/tcp_sockets.hpp"

namespace tamsok::platform {

// The user that owns the sockets among `sockets` that listen at `port` on 127.0.0.1, or on
// every address and take IPv4 (any of them may answer a connection to 127.0.0.1:port).
// Otherwise why that cannot be told: no such socket is listed, the owner of one is not, or
// they belong to different users.
Result<SocketOwner> listeningOwnerAmong(std::span<const TcpSocketEntry> sockets, std::uint16_t port);

// The same among this process's network namespace's sockets now, the system's list read
// socket by socket; also why not when the list cannot be read.
Result<SocketOwner> listeningOwner(std::uint16_t port);

// This process's user (its effective user id; on Windows, SocketOwner::thisUser()): the
// owner its own listening sockets get, so the one a listening socket's owner is compared
// with.
SocketOwner effectiveUser();

}  // namespace tamsok::platform
