// Who listens at a port, over any system's list of sockets.
#include "platform/port_owner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/result_matchers.hpp"

namespace tamsok::platform {
namespace {

using test_support::HasError;
using test_support::IsOkAndHolds;

constexpr std::uint16_t kPort = 39147;
const std::string kNone = "no listener on the loopback address at port 39147 is listed";

// The owner question over any system's list, with what only the kernel's list on macOS holds
// (IPv6-only sockets told apart) beside what both hold.
TEST(ListeningOwnerAmong, OnlyListenersThatAnswerTheLoopbackAddressCount) {
  const TcpSocketEntry loopback{
      .localPort = kPort, .listening = true, .takesIpv4 = true, .loopback = true, .owner = 501};
  const TcpSocketEntry anyIpv4{
      .localPort = kPort, .listening = true, .anyAddress = true, .takesIpv4 = true, .owner = 502};
  const TcpSocketEntry anyDualStack = anyIpv4;  // [::], not IPv6-only: listed the same
  TcpSocketEntry anyIpv6Only = anyIpv4;
  anyIpv6Only.takesIpv4 = false;
  TcpSocketEntry ipv6Loopback = anyIpv6Only;  // [::1]
  ipv6Loopback.anyAddress = false;
  TcpSocketEntry otherAddress = loopback;  // 127.0.0.2, say
  otherAddress.loopback = false;
  TcpSocketEntry notListening = loopback;
  notListening.listening = false;
  notListening.owner = 0;
  TcpSocketEntry otherPort = loopback;
  otherPort.localPort = kPort + 1;
  TcpSocketEntry ownerUnknown = loopback;
  ownerUnknown.owner.reset();
  TcpSocketEntry loopbackOfAnother = loopback;
  loopbackOfAnother.owner = 502;
  TcpSocketEntry mine = loopback;
  mine.owner = SocketOwner::thisUser();
  TcpSocketEntry others = loopback;
  others.owner = SocketOwner::anotherUser();
  TcpSocketEntry othersDualStack = anyDualStack;
  othersDualStack.owner = SocketOwner::anotherUser();
  TcpSocketEntry othersIpv6Only = anyIpv6Only;
  othersIpv6Only.owner = SocketOwner::anotherUser();
  struct Case {
    const char* name;
    std::vector<TcpSocketEntry> sockets;
    std::optional<SocketOwner> owner;
    std::string whyNot;
  };
  const std::string twoUsers = "listeners on the loopback address at port 39147 belong to users 501 and 502";
  const std::string noOwner = "a listener on the loopback address at port 39147 is listed without its owner";
  const Case cases[] = {
      {"127.0.0.1", {loopback}, 501, ""},
      {"0.0.0.0", {anyIpv4}, 502, ""},
      {"[::] taking IPv4 too", {anyDualStack}, 502, ""},
      {"[::] IPv6-only", {anyIpv6Only}, std::nullopt, kNone},
      {"[::1]", {ipv6Loopback}, std::nullopt, kNone},
      {"another address", {otherAddress}, std::nullopt, kNone},
      {"connected or in TIME_WAIT", {notListening}, std::nullopt, kNone},
      {"another port", {otherPort}, std::nullopt, kNone},
      {"owner not known", {ownerUnknown}, std::nullopt, noOwner},
      {"none", {}, std::nullopt, kNone},
      {"among sockets that do not count", {notListening, anyIpv6Only, loopback, otherPort}, 501, ""},
      {"IPv6-only beside 127.0.0.1: only the latter answers", {anyIpv6Only, loopbackOfAnother}, 502, ""},
      {"two listeners of one user", {loopback, loopback}, 501, ""},
      {"two listeners of two users", {loopback, anyDualStack}, std::nullopt, twoUsers},
      {"a third user changes nothing", {loopback, anyDualStack, loopbackOfAnother, loopback}, std::nullopt, twoUsers},
      {"one listener's owner not known", {loopback, ownerUnknown}, std::nullopt, noOwner},
      {"not known beside two users", {loopback, anyDualStack, ownerUnknown}, std::nullopt, noOwner},
      // As Windows tells owners: this user, or another user (one whose process this program
      // may not open among them).
      {"this user's", {mine}, SocketOwner::thisUser(), ""},
      {"another user's", {others}, SocketOwner::anotherUser(), ""},
      {"this user's beside another's",
       {mine, othersDualStack},
       std::nullopt,
       "listeners on the loopback address at port 39147 belong to this user and another user"},
      {"two told as another user's are not this user's either",
       {others, othersDualStack},
       SocketOwner::anotherUser(),
       ""},
      {"another user's IPv6-only beside this user's", {othersIpv6Only, mine}, SocketOwner::thisUser(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto owner = listeningOwnerAmong(c.sockets, kPort);
    if (c.owner) {
      EXPECT_THAT(owner, IsOkAndHolds(*c.owner));
    } else {
      EXPECT_THAT(owner, HasError(c.whyNot));
    }
  }
}

TEST(SocketOwner, UserIdsAndWindowsRelationsAreToldApart) {
  EXPECT_EQ(SocketOwner(1001), SocketOwner(1001));
  EXPECT_NE(SocketOwner(1001), SocketOwner(1002));
  EXPECT_NE(SocketOwner::thisUser(), SocketOwner::anotherUser());
  EXPECT_EQ(SocketOwner::anotherUser(), SocketOwner::anotherUser());
  for (const std::uint32_t id : {0U, 1000U}) {
    EXPECT_NE(SocketOwner(id), SocketOwner::thisUser()) << id;
    EXPECT_NE(SocketOwner(id), SocketOwner::anotherUser()) << id;
  }
}

}  // namespace
}  // namespace tamsok::platform
