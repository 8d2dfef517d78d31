// Fuzzes the reading of one line of Linux's TCP socket tables, as a line of either table: no
// crash, and what a line is read as holds together: the port is the one the line spells, a
// socket is never both on the loopback address and on every address, and every socket of
// the IPv4 table takes IPv4.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/tcp_sockets.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Whether `text` holds `part`, letters compared without regard to case.
bool holdsIgnoringCase(std::string_view text, std::string_view part) {
  for (std::size_t at = 0; at + part.size() <= text.size(); ++at) {
    std::size_t i = 0;
    while (i < part.size() &&
           std::toupper(static_cast<unsigned char>(text[at + i])) == std::toupper(static_cast<unsigned char>(part[i])))
      ++i;
    if (i == part.size()) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamsok::platform;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  for (const ProcTcpTable table : {ProcTcpTable::ipv4, ProcTcpTable::ipv6}) {
    const auto entry = tcpSocketInProcLine(line, table);
    if (!entry) continue;
    check(!(entry->loopback && entry->anyAddress));
    if (table == ProcTcpTable::ipv4) check(entry->takesIpv4);
    char port[8];
    std::snprintf(port, sizeof port, ":%04X", entry->localPort);
    check(holdsIgnoringCase(line, port));
  }
  return 0;
}
