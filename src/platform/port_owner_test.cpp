#include "platform/port_owner.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/unique_fd.hpp"

namespace tamsok::platform {
namespace {

const std::string kHeading =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// One table line: local address and port as the kernel prints them, state, owner.
std::string line(const std::string& local, const std::string& state, const std::string& uid) {
  return "   0: " + local + " 00000000:0000 " + state + " 00000000:00000000 00:00000000 00000000  " + uid +
         "        0 171 1 00000000f9dbd541 100 0 0 10 0\n";
}

// htonl(INADDR_LOOPBACK) printed as a host word, as the kernel does.
std::string loopbackHex() {
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08X", htonl(INADDR_LOOPBACK));
  return hex;
}

std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Linux's table as the kernel prints it, read and asked. The studio port, 39147, is 98EB in
// the table.
TEST(ListeningOwnerInProcTable, FindsTheOwnerOfTheListenerOnTheLoopbackOrAnyAddress) {
  const std::string lo = loopbackHex() + ":98EB";
  struct Case {
    const char* name;
    std::string table;
    std::optional<std::uint32_t> owner;
  };
  const std::vector<Case> cases = {
      {"loopback listener", kHeading + line(lo, "0A", "1001"), 1001},
      {"root", kHeading + line(lo, "0A", "0"), 0},
      {"any address", kHeading + line("00000000:98EB", "0A", "1002"), 1002},
      {"among other sockets",
       kHeading + line("00000000:07E8", "0A", "0") + line(lo, "01", "5") + line(lo, "0A", "1001") +
           line("020200C0:B5BC", "06", "7"),
       1001},
      {"lower-case hex", kHeading + line(lowered(loopbackHex()) + ":98EB", "0A", "1001"), 1001},
      {"no heading line read as an entry", line(lo, "0A", "1001"), std::nullopt},
      {"heading only", kHeading, std::nullopt},
      {"empty", "", std::nullopt},
      {"other port", kHeading + line(loopbackHex() + ":98EC", "0A", "1001"), std::nullopt},
      {"connected, not listening", kHeading + line(lo, "01", "1001") + line(lo, "06", "1001"), std::nullopt},
      {"other address", kHeading + line("0200007F:98EB", "0A", "1001"), std::nullopt},
      {"two owners", kHeading + line(lo, "0A", "1001") + line("00000000:98EB", "0A", "1002"), std::nullopt},
      {"same owner twice", kHeading + line(lo, "0A", "1001") + line(lo, "0A", "1001"), 1001},
      {"owner not a number", kHeading + line(lo, "0A", "x1"), std::nullopt},
      {"owner out of range", kHeading + line(lo, "0A", "4294967296"), std::nullopt},
      {"unreadable line", kHeading + "   0: garbage\n" + line(lo, "0A", "1001"), std::nullopt},
      {"cut short", kHeading + "   0: " + lo + " 00000000:0000 0A", std::nullopt},
      {"no final line feed", kHeading + line(lo, "0A", "1001").substr(0, line(lo, "0A", "1001").size() - 1), 1001},
      {"blank line", kHeading + "\n" + line(lo, "0A", "1001"), 1001},
      {"port too long", kHeading + line(loopbackHex() + ":098EB", "0A", "1001"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sockets = tcpSocketsInProcTable(c.table);
    EXPECT_EQ(sockets ? listeningOwnerAmong(*sockets, 39147) : std::nullopt, c.owner);
  }
}

// The owner question over any system's list, with what only the kernel's list on macOS holds
// (IPv6 sockets) beside what both hold.
TEST(ListeningOwnerAmong, OnlyListenersThatAnswerTheLoopbackAddressCount) {
  constexpr std::uint16_t kPort = 39147;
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
  struct Case {
    const char* name;
    std::vector<TcpSocketEntry> sockets;
    std::optional<std::uint32_t> owner;
  };
  const Case cases[] = {
      {"127.0.0.1", {loopback}, 501},
      {"0.0.0.0", {anyIpv4}, 502},
      {"[::] taking IPv4 too", {anyDualStack}, 502},
      {"[::] IPv6-only", {anyIpv6Only}, std::nullopt},
      {"[::1]", {ipv6Loopback}, std::nullopt},
      {"another address", {otherAddress}, std::nullopt},
      {"connected or in TIME_WAIT", {notListening}, std::nullopt},
      {"another port", {otherPort}, std::nullopt},
      {"owner not known", {ownerUnknown}, std::nullopt},
      {"none", {}, std::nullopt},
      {"among sockets that do not count", {notListening, anyIpv6Only, loopback, otherPort}, 501},
      {"IPv6-only beside 127.0.0.1: only the latter answers", {anyIpv6Only, loopbackOfAnother}, 502},
      {"two listeners of one user", {loopback, loopback}, 501},
      {"two listeners of two users", {loopback, anyDualStack}, std::nullopt},
      {"one listener's owner not known", {loopback, ownerUnknown}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(listeningOwnerAmong(c.sockets, kPort), c.owner);
  }
}

#if defined(__linux__)
// A real listener of this process's user, found in the kernel's table.
TEST(ListeningOwner, FindsThisUsersLoopbackListener) {
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(listener.valid());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::uint16_t port = ntohs(address.sin_port);

  EXPECT_EQ(listeningOwner(port), std::nullopt) << "bound but not listening";
  ASSERT_EQ(::listen(listener.get(), 1), 0);
  EXPECT_EQ(listeningOwner(port), ::geteuid());
}
#endif

}  // namespace
}  // namespace tamsok::platform
