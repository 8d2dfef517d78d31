// What a socket's local address says of it, and the rows of Windows' tables of TCP sockets,
// read on every system.
#include "platform/tcp_sockets.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace tamsok::platform {
namespace {

using Bytes = std::vector<unsigned char>;

const Bytes kIpv4Loopback{127, 0, 0, 1};
// ::ffff:a.b.c.d
Bytes mapped(unsigned char a, unsigned char b, unsigned char c, unsigned char d) {
  return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, a, b, c, d};
}
Bytes ipv6(unsigned char last, unsigned char first = 0) {
  Bytes bytes(16, 0);
  bytes[0] = first;
  bytes[15] = last;
  return bytes;
}

// Windows keeps the port in network byte order in the low 16 bits of a little-endian 32-bit
// field, and leaves the high 16 bits undefined.
TEST(TcpSocketInTableRow, ReadsThePortInNetworkOrderAndIgnoresTheHighBits) {
  const struct {
    std::uint32_t field;
    std::uint16_t port;
  } cases[] = {
      {0x0000EB98, 39147},  // bytes 98 EB
      {0xDEADEB98, 39147},  // the same, high bits left over
      {0x00005000, 80},    {0x00000100, 1}, {0x0000FFFF, 65535}, {0xFFFF0000, 0},
  };
  for (const auto& c : cases) {
    const auto entry = tcpSocketInTableRow(kIpv4Loopback, c.field, true);
    ASSERT_TRUE(entry) << std::hex << c.field;
    EXPECT_EQ(entry->localPort, c.port) << std::hex << c.field;
  }
}

TEST(TcpSocketInTableRow, TellsLoopbackAndEveryAddressAsLinuxTablesAreRead) {
  const struct {
    const char* what;
    Bytes address;
    bool anyAddress, takesIpv4, loopback;
  } cases[] = {
      {"127.0.0.1", kIpv4Loopback, false, true, true},
      {"0.0.0.0", {0, 0, 0, 0}, true, true, false},
      {"127.0.0.2", {127, 0, 0, 2}, false, true, false},
      {"192.0.2.1", {192, 0, 2, 1}, false, true, false},
      {"::ffff:127.0.0.1", mapped(127, 0, 0, 1), false, true, true},
      {"::ffff:0.0.0.0", mapped(0, 0, 0, 0), true, true, false},
      {"::ffff:127.0.0.2", mapped(127, 0, 0, 2), false, true, false},
      {"[::], whether IPv6-only or not", ipv6(0), true, true, false},
      {"[::1]", ipv6(1), false, false, false},
      {"2001:db8::1", ipv6(1, 0x20), false, false, false},
      {"ffff::7f00:1, the mapped prefix out of place",
       {0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 127, 0, 0, 1},
       false,
       false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool listening : {true, false}) {
      const auto entry = tcpSocketInTableRow(c.address, 0x0000EB98, listening);
      ASSERT_TRUE(entry);
      EXPECT_EQ(entry->listening, listening);
      EXPECT_EQ(entry->anyAddress, c.anyAddress);
      EXPECT_EQ(entry->takesIpv4, c.takesIpv4);
      EXPECT_EQ(entry->loopback, c.loopback);
      EXPECT_EQ(entry->owner, std::nullopt) << "the owner comes from the row's process";
    }
  }
}

TEST(TcpSocketInTableRow, AnAddressOfNeitherLengthIsNoSocket) {
  for (const Bytes& address : {Bytes{}, Bytes{127, 0, 0}, Bytes{127, 0, 0, 1, 0}, Bytes(15, 0), Bytes(17, 0)}) {
    EXPECT_EQ(tcpSocketInTableRow(address, 0x0000EB98, true), std::nullopt) << address.size();
  }
}

}  // namespace
}  // namespace tamsok::platform
