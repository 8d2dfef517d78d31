// What every system's list of TCP sockets is read with: a local address's meaning, a row of
// Windows' tables, and the list gathered.
#include "platform/tcp_sockets.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace tamsok::platform {
namespace {

constexpr std::array<unsigned char, 4> kIpv4Any{0, 0, 0, 0};
constexpr std::array<unsigned char, 4> kIpv4Loopback{127, 0, 0, 1};
// An IPv6 address that maps an IPv4 one (::ffff:a.b.c.d) starts so; the IPv4 one follows.
constexpr std::array<unsigned char, 12> kMappedIpv4Prefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

bool isIpv4(std::span<const unsigned char> bytes, const std::array<unsigned char, 4>& address) {
  return std::equal(bytes.begin(), bytes.end(), address.begin(), address.end());
}

}  // namespace

bool readLocalAddress(std::span<const unsigned char> address, TcpSocketEntry& entry) {
  if (address.size() == 4) {
    entry.anyAddress = isIpv4(address, kIpv4Any);
    entry.loopback = isIpv4(address, kIpv4Loopback);
    entry.takesIpv4 = true;
    return true;
  }
  if (address.size() != 16) return false;
  if (std::equal(kMappedIpv4Prefix.begin(), kMappedIpv4Prefix.end(), address.begin())) {
    // Only a socket that takes IPv4 can be bound to a mapped address.
    const auto ipv4 = address.subspan(kMappedIpv4Prefix.size());
    entry.anyAddress = isIpv4(ipv4, kIpv4Any);
    entry.loopback = isIpv4(ipv4, kIpv4Loopback);
    entry.takesIpv4 = true;
    return true;
  }
  // Neither Linux's tables nor Windows' say whether a socket is IPv6-only (IPV6_V6ONLY). The
  // default a socket starts with (Linux's sysctl net.ipv6.bindv6only; on by default on
  // Windows) may be changed either way by the program, so it cannot settle it either. A [::]
  // socket therefore counts as one that may take IPv4: counting one that does not only adds
  // a listener whose owner may differ, which makes the owner unknown, never the wrong user;
  // leaving out one that does could name the wrong user (another user's dual-stack server
  // taken for nobody's, beside this user's). Every other IPv6 address (::1 included) is IPv6
  // alone.
  entry.anyAddress = std::all_of(address.begin(), address.end(), [](unsigned char b) { return b == 0; });
  entry.loopback = false;
  entry.takesIpv4 = entry.anyAddress;
  return true;
}

std::optional<TcpSocketEntry> tcpSocketInTableRow(std::span<const unsigned char> address, std::uint32_t portField,
                                                  bool listening) {
  TcpSocketEntry entry;
  if (!readLocalAddress(address, entry)) return std::nullopt;
  // Windows is little-endian: the low 16 bits of the number hold the port's high byte first.
  entry.localPort = static_cast<std::uint16_t>(((portField & 0xFFU) << 8) | ((portField >> 8) & 0xFFU));
  entry.listening = listening;
  return entry;
}

Result<std::vector<TcpSocketEntry>> tcpSockets() {
  std::vector<TcpSocketEntry> sockets;
  Status listed = visitTcpSockets([&sockets](const TcpSocketEntry& socket) { sockets.push_back(socket); });
  if (!listed) return std::move(listed).error();
  return sockets;
}

}  // namespace tamsok::platform
