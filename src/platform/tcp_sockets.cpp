// Reading the text of Linux's TCP socket table. Each line after the heading is
//   sl: LOCAL_ADDRESS:LOCAL_PORT REMOTE:PORT STATE TX:RX TR:WHEN RETRANSMITS UID TIMEOUT INODE ...
// with the address as the in-memory (network order) IPv4 word printed in hex, the port in
// hex, and the state 0A for LISTEN.
#include "platform/tcp_sockets.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

namespace tamsok::platform {
namespace {

constexpr std::string_view kListenState = "0A";

// The next field separated by blanks, advancing past it; empty at the end of the line.
std::string_view nextField(std::string_view& line) {
  const auto start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  const auto end = std::min(line.find(' '), line.size());
  std::string_view field = line.substr(0, end);
  line.remove_prefix(end);
  return field;
}

template <typename Number>
std::optional<Number> parseNumber(std::string_view text, int base) {
  Number value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<TcpSocketEntry> parseLine(std::string_view line) {
  std::array<std::string_view, 8> fields;
  for (auto& field : fields) field = nextField(line);
  // fields: slot, local, remote, state, queues, timer, retransmits, uid
  const std::string_view local = fields[1];
  const auto colon = local.find(':');
  if (colon != 8) return std::nullopt;
  auto address = parseNumber<std::uint32_t>(local.substr(0, colon), 16);
  auto port = parseNumber<std::uint16_t>(local.substr(colon + 1), 16);
  if (!address || !port || local.size() != colon + 5) return std::nullopt;
  TcpSocketEntry entry;
  entry.localPort = *port;
  entry.listening = fields[3] == kListenState;
  entry.anyAddress = *address == htonl(INADDR_ANY);
  entry.takesIpv4 = true;
  entry.loopback = *address == htonl(INADDR_LOOPBACK);
  entry.owner = parseNumber<std::uint32_t>(fields[7], 10);
  return entry;
}

}  // namespace

std::optional<std::vector<TcpSocketEntry>> tcpSocketsInProcTable(std::string_view procNetTcp) {
  std::vector<TcpSocketEntry> sockets;
  bool first = true;  // the heading
  while (!procNetTcp.empty()) {
    const auto end = std::min(procNetTcp.find('\n'), procNetTcp.size());
    const std::string_view line = procNetTcp.substr(0, end);
    procNetTcp.remove_prefix(std::min(end + 1, procNetTcp.size()));
    if (std::exchange(first, false)) continue;
    if (line.find_first_not_of(' ') == std::string_view::npos) continue;
    auto entry = parseLine(line);
    if (!entry) return std::nullopt;
    sockets.push_back(*entry);
  }
  return sockets;
}

}  // namespace tamsok::platform
