// Which user owns the socket that listens on a loopback port. Another user's server on the
// studio port cannot be handed over: its tabs are not this user's to close.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tamsok::platform {

// The user id in the text of a Linux /proc/net/tcp table that owns the socket listening on
// 127.0.0.1:port or on 0.0.0.0:port (either answers a connection to 127.0.0.1:port).
// Nothing when no such socket is listed, when a line that names one cannot be read, or when
// the listed sockets belong to different users.
std::optional<std::uint32_t> listeningOwnerIn(std::string_view procNetTcp, std::uint16_t port);

// The user id that owns the socket listening on 127.0.0.1:port in this process's network
// namespace; nothing when the system does not tell.
std::optional<std::uint32_t> listeningOwner(std::uint16_t port);

// This process's effective user id: the owner its own listening sockets get, so the one a
// listening socket's owner is compared with.
std::uint32_t effectiveUser();

}  // namespace tamsok::platform
