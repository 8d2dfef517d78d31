// Reading the text of Linux's TCP socket tables. Each line after the heading is
//   sl: LOCAL_ADDRESS:LOCAL_PORT REMOTE:PORT STATE TX:RX TR:WHEN RETRANSMITS UID TIMEOUT INODE ...
// with the port in hex, the state 0A for LISTEN, and the address as its in-memory (network
// order) 32-bit words, each printed in hex as a number of the host's byte order: one word in
// /proc/net/tcp, four in /proc/net/tcp6.
#include "platform/tcp_sockets.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/file_io.hpp"

namespace tamsok::platform {
namespace {

constexpr std::string_view kListenState = "0A";
// The kernel's lines are shorter than 200 bytes (those of /proc/net/tcp padded to 149).
constexpr std::size_t kLongestLine = 512;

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

// The address's bytes in network order, from its words as the kernel prints them.
template <std::size_t Words>
std::optional<std::array<unsigned char, 4 * Words>> addressBytes(std::string_view hex) {
  if (hex.size() != 8 * Words) return std::nullopt;
  std::array<unsigned char, 4 * Words> bytes{};
  for (std::size_t i = 0; i < Words; ++i) {
    const auto word = parseNumber<std::uint32_t>(hex.substr(8 * i, 8), 16);
    if (!word) return std::nullopt;
    std::memcpy(bytes.data() + 4 * i, &*word, 4);
  }
  return bytes;
}

// Fills in what the address says, in the table's own form of it.
bool readAddress(std::string_view hex, ProcTcpTable table, TcpSocketEntry& entry) {
  if (table == ProcTcpTable::ipv4) {
    const auto bytes = addressBytes<1>(hex);
    return bytes && readLocalAddress(*bytes, entry);
  }
  const auto bytes = addressBytes<4>(hex);
  return bytes && readLocalAddress(*bytes, entry);
}

bool isHeading(std::string_view line) { return nextField(line) == "sl"; }

}  // namespace

std::optional<TcpSocketEntry> tcpSocketInProcLine(std::string_view line, ProcTcpTable table) {
  std::array<std::string_view, 8> fields;
  for (auto& field : fields) field = nextField(line);
  // fields: slot, local, remote, state, queues, timer, retransmits, uid
  if (fields[7].empty()) return std::nullopt;  // cut short
  const std::string_view local = fields[1];
  const auto colon = local.find(':');
  if (colon == std::string_view::npos || local.size() != colon + 5) return std::nullopt;
  const auto port = parseNumber<std::uint16_t>(local.substr(colon + 1), 16);
  TcpSocketEntry entry;
  if (!port || !readAddress(local.substr(0, colon), table, entry)) return std::nullopt;
  entry.localPort = *port;
  entry.listening = fields[3] == kListenState;
  entry.owner = parseNumber<std::uint32_t>(fields[7], 10);
  return entry;
}

Status visitProcTcpTable(const std::string& path, ProcTcpTable table, const TcpSocketVisitor& each) {
  auto file = openForReading(path);
  if (!file) return file.error();
  std::size_t lines = 0;
  const auto refused = [&](std::string_view why) {
    return Error(path + " line " + std::to_string(lines) + ": " + std::string(why));
  };
  Status read = forEachLine(file->get(), kLongestLine, [&](std::string_view line) -> Status {
    ++lines;
    if (lines == 1) return isHeading(line) ? Status() : refused("not the heading of a socket table");
    if (line.find_first_not_of(' ') == std::string_view::npos) return {};
    const auto entry = tcpSocketInProcLine(line, table);
    if (!entry) return refused("cannot be read");
    each(*entry);
    return {};
  });
  // The kernel writes the heading even when it lists no socket: a file without it is not
  // the table, or not all of it.
  if (read && lines == 0) return Error(path + ": empty, without the heading of a socket table");
  if (read) return {};
  if (read.error().causedBy(std::errc::value_too_large)) {
    ++lines;
    return Error(refused(read.error().message).message, read.error().cause);
  }
  if (read.error().cause) return Error::fromCode(read.error().cause, "read " + path);
  return std::move(read).error();
}

Status visitProcTcpTables(const ProcTcpTablePaths& paths, const TcpSocketVisitor& each) {
  if (Status ipv4 = visitProcTcpTable(paths.ipv4, ProcTcpTable::ipv4, each); !ipv4) return ipv4;
  Status ipv6 = visitProcTcpTable(paths.ipv6, ProcTcpTable::ipv6, each);
  if (!ipv6 && ipv6.error().causedBy(std::errc::no_such_file_or_directory)) return {};
  return ipv6;
}

}  // namespace tamsok::platform
