#include "platform/port_sharing.hpp"

#include <gtest/gtest.h>

namespace tamsok::platform {
namespace {

// Only a socket that listens at the port on every address and takes IPv4 connections would
// lose them to a server bound to one address there.
TEST(PortSharing, OnlyWildcardIpv4ListenersAtThePortCount) {
  constexpr std::uint16_t kPort = 39147;
  // A socket that listens at the port, on the address and with the family given.
  const auto at = [](std::uint16_t port, bool listening, bool anyAddress, bool takesIpv4) {
    return TcpSocketEntry{.localPort = port,
                          .listening = listening,
                          .anyAddress = anyAddress,
                          .takesIpv4 = takesIpv4,
                          .loopback = !anyAddress && takesIpv4,
                          .owner = 501};
  };
  const struct {
    const char* what;
    TcpSocketEntry socket;
    bool counts;
  } cases[] = {
      {"0.0.0.0 listening", at(kPort, true, true, true), true},
      {"[::] listening, dual stack", at(kPort, true, true, true), true},
      {"[::] listening, IPv6 only", at(kPort, true, true, false), false},
      {"127.0.0.1 listening (the bind refuses that itself)", at(kPort, true, false, true), false},
      {"0.0.0.0 in TIME_WAIT or connected", at(kPort, false, true, true), false},
      {"0.0.0.0 listening on another port", at(kPort + 1, true, true, true), false},
  };
  for (const auto& c : cases) {
    const TcpSocketEntry one[] = {c.socket};
    EXPECT_EQ(wildcardListenerOn(one, kPort), c.counts) << c.what;
    const TcpSocketEntry among[] = {at(80, true, true, true), c.socket, at(kPort, false, false, true)};
    EXPECT_EQ(wildcardListenerOn(among, kPort), c.counts) << c.what << ", among others";
  }
  EXPECT_FALSE(wildcardListenerOn({}, kPort));
}

}  // namespace
}  // namespace tamsok::platform
