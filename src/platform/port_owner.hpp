// Which user owns the socket that listens on a loopback port. Another user's server on the
// studio port cannot be handed over: its tabs are not this user's to close.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/tcp_sockets.hpp"

namespace tamsok::platform {

// The user id that owns the socket among `sockets` that listens at `port` on 127.0.0.1, or on
// every address and takes IPv4 (either answers a connection to 127.0.0.1:port). Nothing when
// no such socket is listed, when the owner of one is not known, or when they belong to
// different users.
std::optional<std::uint32_t> listeningOwnerAmong(std::span<const TcpSocketEntry> sockets, std::uint16_t port);

// The same among this process's network namespace's sockets now; nothing when the system's
// list cannot be read.
std::optional<std::uint32_t> listeningOwner(std::uint16_t port);

// This process's effective user id: the owner its own listening sockets get, so the one a
// listening socket's owner is compared with.
std::uint32_t effectiveUser();

}  // namespace tamsok::platform
