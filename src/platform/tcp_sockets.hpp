// The machine's TCP sockets, as far as the program asks about them: what listens at a port,
// on which address, and for which user. Each system lists them in one place, read in one
// place here: the kernel's socket list on macOS (sysctl net.inet.tcp.pcblist64, what netstat
// reads), /proc/net/tcp on Linux. The questions asked of the list (port_sharing, port_owner)
// are pure functions of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tamsok::platform {

struct TcpSocketEntry {
  std::uint16_t localPort = 0;
  bool listening = false;
  bool anyAddress = false;             // bound to 0.0.0.0 or [::]
  bool takesIpv4 = false;              // an IPv4 socket, or an IPv6 one that is not IPv6-only
  bool loopback = false;               // bound to 127.0.0.1
  std::optional<std::uint32_t> owner;  // the user id; nothing when the list's field cannot be read
};

// The sockets in the text of a Linux /proc/net/tcp table (IPv4 sockets only: IPv6 ones are in
// /proc/net/tcp6). Nothing when a line cannot be read: it might be the one that matters.
std::optional<std::vector<TcpSocketEntry>> tcpSocketsInProcTable(std::string_view procNetTcp);

// The TCP sockets of this process's network namespace, read from the system's list now; the
// system's error when the list cannot be read (a sandbox that denies it, a list too large).
Result<std::vector<TcpSocketEntry>> tcpSockets();

}  // namespace tamsok::platform
