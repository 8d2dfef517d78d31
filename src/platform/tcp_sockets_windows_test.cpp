// Windows' tables of listeners, read with real sockets of this process: each is listed at
// its port (the tables hold it in network byte order) with its address, and its process's
// owner is this user. Wine's tables name no process (0) for any listener, so there a
// listener's owner is not told; that this process's user is found is shown apart. Only this
// user's processes run under Wine, so another user's listener is shown by the rules
// (port_owner_test.cpp) alone: a real Windows with two accounts shows it.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/port_owner.hpp"
#include "platform/tcp_sockets.hpp"
#include "support/result_matchers.hpp"

namespace tamsok::platform {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using test_support::HasError;
using test_support::IsOkAndHolds;
using ::testing::HasSubstr;

// The listed sockets at the port.
std::vector<TcpSocketEntry> listedAt(std::uint16_t port) {
  auto sockets = tcpSockets();
  EXPECT_TRUE(sockets) << sockets.error().message;
  std::vector<TcpSocketEntry> at;
  if (!sockets) return at;
  for (const TcpSocketEntry& s : *sockets) {
    if (s.localPort == port) at.push_back(s);
  }
  return at;
}

// A listener at an ephemeral port of `address`; nothing where the system has no such address.
std::optional<tcp::acceptor> listenerOn(asio::io_context& io, const asio::ip::address& address,
                                        std::optional<bool> ipv6Only = std::nullopt) {
  tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  const tcp::endpoint endpoint(address, 0);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec && ipv6Only) acceptor.set_option(asio::ip::v6_only(*ipv6Only), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::nullopt;
  return acceptor;
}

// What the tables say of the owner of a listener of this process, the only one at its port:
// this user, or nothing where they name no process (Wine).
void expectOwnedHere(const TcpSocketEntry& listed) {
  EXPECT_NE(listed.owner, SocketOwner::anotherUser());
  const auto owner = listeningOwner(listed.localPort);
  if (listed.owner) {
    EXPECT_THAT(owner, IsOkAndHolds(effectiveUser()));
  } else {
    EXPECT_THAT(owner, HasError(HasSubstr("listed without its owner")));
  }
}

TEST(WindowsTcpSockets, TheUserOfThisProcessIsThisUser) {
  EXPECT_EQ(ownerOfProcess(::GetCurrentProcessId()), SocketOwner::thisUser());
  EXPECT_EQ(ownerOfProcess(0), std::nullopt) << "no process";
  // Process ids are multiples of 4 far below this one.
  EXPECT_EQ(ownerOfProcess(0xFFFFFFF0U), std::nullopt) << "no such process";
}

TEST(WindowsTcpSockets, ALoopbackListenerIsListedAtItsPort) {
  asio::io_context io;
  auto listener = listenerOn(io, asio::ip::address_v4::loopback());
  ASSERT_TRUE(listener);
  const std::uint16_t port = listener->local_endpoint().port();

  const auto listed = listedAt(port);
  ASSERT_EQ(listed.size(), 1U) << "port " << port;
  EXPECT_TRUE(listed[0].listening);
  EXPECT_TRUE(listed[0].loopback);
  EXPECT_TRUE(listed[0].takesIpv4);
  EXPECT_FALSE(listed[0].anyAddress);
  expectOwnedHere(listed[0]);

  listener->close();
  EXPECT_THAT(listeningOwner(port), HasError(HasSubstr("no listener")));
}

TEST(WindowsTcpSockets, EveryAddressAndIpv6ListenersAreListedAsOnLinux) {
  asio::io_context io;
  auto any = listenerOn(io, asio::ip::address_v4::any());
  ASSERT_TRUE(any);
  const auto anyListed = listedAt(any->local_endpoint().port());
  ASSERT_EQ(anyListed.size(), 1U);
  EXPECT_TRUE(anyListed[0].anyAddress);
  EXPECT_TRUE(anyListed[0].takesIpv4);
  EXPECT_FALSE(anyListed[0].loopback);
  expectOwnedHere(anyListed[0]);

  auto ipv6Loopback = listenerOn(io, asio::ip::address_v6::loopback(), true);
  if (!ipv6Loopback) GTEST_SKIP() << "no IPv6 here";
  const std::uint16_t port6 = ipv6Loopback->local_endpoint().port();
  const auto loopback6Listed = listedAt(port6);
  ASSERT_EQ(loopback6Listed.size(), 1U);
  EXPECT_FALSE(loopback6Listed[0].anyAddress);
  EXPECT_FALSE(loopback6Listed[0].takesIpv4);
  EXPECT_FALSE(loopback6Listed[0].loopback);
  EXPECT_NE(loopback6Listed[0].owner, SocketOwner::anotherUser());
  EXPECT_THAT(listeningOwner(port6), HasError(HasSubstr("no listener")));

  auto dualStack = listenerOn(io, asio::ip::address_v6::any(), false);
  ASSERT_TRUE(dualStack);
  const std::uint16_t portAny6 = dualStack->local_endpoint().port();
  const auto any6Listed = listedAt(portAny6);
  ASSERT_EQ(any6Listed.size(), 1U);
  EXPECT_TRUE(any6Listed[0].anyAddress);
  EXPECT_TRUE(any6Listed[0].takesIpv4);
  expectOwnedHere(any6Listed[0]);
}

}  // namespace
}  // namespace tamsok::platform
