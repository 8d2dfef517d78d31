// Linux's tables of TCP sockets as the kernel prints them, read and asked who listens at a
// port; and real listeners of this user found in them.
#include "platform/port_owner.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/unique_fd.hpp"
#include "support/files.hpp"
#include "support/result_matchers.hpp"
#include "support/temp_dir.hpp"

namespace tamsok::platform {
namespace {

using test_support::HasError;
using test_support::IsOk;
using test_support::IsOkAndHolds;
using ::testing::HasSubstr;

constexpr std::uint16_t kPort = 39147;  // 98EB in the tables

const std::string kHeading =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
const std::string kHeading6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n";

// One table line: local address and port as the kernel prints them, state, owner.
std::string line(const std::string& local, const std::string& state, const std::string& uid) {
  const std::string remote = local.size() >= 32 ? std::string(32, '0') + ":0000" : "00000000:0000";
  return "   0: " + local + " " + remote + " " + state + " 00000000:00000000 00:00000000 00000000  " + uid +
         "        0 171 1 00000000f9dbd541 100 0 0 10 0\n";
}

// An address as the kernel prints it: each 32-bit word of its bytes in network order, read
// as a host number, in hex.
std::string procHex(int family, const char* text) {
  std::array<unsigned char, 16> bytes{};
  EXPECT_EQ(::inet_pton(family, text, bytes.data()), 1) << text;
  std::string hex;
  for (std::size_t at = 0; at < (family == AF_INET ? 4U : 16U); at += 4) {
    std::uint32_t word = 0;
    std::memcpy(&word, bytes.data() + at, sizeof word);
    char printed[9];
    std::snprintf(printed, sizeof printed, "%08X", word);
    hex += printed;
  }
  return hex;
}
std::string v4(const char* address, const char* port = "98EB") { return procHex(AF_INET, address) + ":" + port; }
std::string v6(const char* address, const char* port = "98EB") { return procHex(AF_INET6, address) + ":" + port; }

std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Linux's two tables as the kernel prints them, written to files, read through the reader of
// /proc and asked.
class ProcTablesTest : public ::testing::Test {
 protected:
  // No IPv6 table when `tcp6` is nothing.
  Result<SocketOwner> ownerIn(const std::string& tcp, const std::optional<std::string>& tcp6 = kHeading6) {
    dir_.clear();
    test_support::writeFile(dir_ / "tcp", tcp);
    if (tcp6) test_support::writeFile(dir_ / "tcp6", *tcp6);
    std::vector<TcpSocketEntry> sockets;
    Status read = visitProcTcpTables({(dir_ / "tcp").string(), (dir_ / "tcp6").string()},
                                     [&sockets](const TcpSocketEntry& s) { sockets.push_back(s); });
    if (!read) return std::move(read).error();
    return listeningOwnerAmong(sockets, kPort);
  }

  struct Case {
    const char* name;
    std::string tcp;
    std::optional<std::string> tcp6;  // nothing: no IPv6 table
    std::optional<SocketOwner> owner;
    std::string whyNot;  // when no owner
  };
  void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const auto owner = ownerIn(c.tcp, c.tcp6);
      if (c.owner) {
        EXPECT_THAT(owner, IsOkAndHolds(*c.owner));
      } else {
        EXPECT_THAT(owner, HasError(HasSubstr(c.whyNot)));
      }
    }
  }

  test_support::TempDir dir_{"tamsok-proc-net"};
};

const std::string kNone = "no listener on the loopback address at port 39147 is listed";
const std::string kUnreadable = " cannot be read";

TEST_F(ProcTablesTest, Ipv4TableGivesTheOwnerOfTheListenerOnTheLoopbackOrAnyAddress) {
  const std::string lo = v4("127.0.0.1");
  const std::string loLine = line(lo, "0A", "1001");
  check({
      {"loopback listener", kHeading + loLine, kHeading6, 1001, ""},
      {"root", kHeading + line(lo, "0A", "0"), kHeading6, 0, ""},
      {"any address", kHeading + line(v4("0.0.0.0"), "0A", "1002"), kHeading6, 1002, ""},
      {"among other sockets",
       kHeading + line(v4("0.0.0.0", "07E8"), "0A", "0") + line(lo, "01", "5") + loLine +
           line(v4("192.0.2.2", "B5BC"), "06", "7"),
       kHeading6, 1001, ""},
      {"lower-case hex", kHeading + line(lowered(lo), "0A", "1001"), kHeading6, 1001, ""},
      {"same owner twice", kHeading + loLine + loLine, kHeading6, 1001, ""},
      {"no final line feed", kHeading + loLine.substr(0, loLine.size() - 1), kHeading6, 1001, ""},
      {"blank line", kHeading + "\n" + loLine, kHeading6, 1001, ""},
      {"heading only", kHeading, kHeading6, std::nullopt, kNone},
      {"other port", kHeading + line(v4("127.0.0.1", "98EC"), "0A", "1001"), kHeading6, std::nullopt, kNone},
      {"connected, not listening", kHeading + line(lo, "01", "1001") + line(lo, "06", "1001"), kHeading6, std::nullopt,
       kNone},
      {"other loopback address", kHeading + line(v4("127.0.0.2"), "0A", "1001"), kHeading6, std::nullopt, kNone},
      {"two owners", kHeading + loLine + line(v4("0.0.0.0"), "0A", "1002"), kHeading6, std::nullopt,
       "listeners on the loopback address at port 39147 belong to users 1001 and 1002"},
      {"owner not a number", kHeading + line(lo, "0A", "x1"), kHeading6, std::nullopt,
       "a listener on the loopback address at port 39147 is listed without its owner"},
      {"owner out of range", kHeading + line(lo, "0A", "4294967296"), kHeading6, std::nullopt, "without its owner"},
      {"no heading", loLine, kHeading6, std::nullopt, "tcp line 1: not the heading of a socket table"},
      {"empty", "", kHeading6, std::nullopt, "tcp: empty, without the heading of a socket table"},
      {"unreadable line", kHeading + "   0: garbage\n" + loLine, kHeading6, std::nullopt, "tcp line 2: cannot be read"},
      {"cut short", kHeading + "   0: " + lo + " 00000000:0000 0A", kHeading6, std::nullopt, kUnreadable},
      {"port too long", kHeading + line(procHex(AF_INET, "127.0.0.1") + ":098EB", "0A", "1001"), kHeading6,
       std::nullopt, kUnreadable},
      {"an IPv6 address in the IPv4 table", kHeading + line(v6("::ffff:127.0.0.1"), "0A", "1001"), kHeading6,
       std::nullopt, kUnreadable},
      {"a line longer than any the kernel writes", kHeading + std::string(600, ' ') + loLine, kHeading6, std::nullopt,
       "tcp line 2: a line longer than 512 bytes"},
  });
}

// A server bound to [::] takes IPv4 connections to 127.0.0.1 unless it is IPv6-only, which
// the table does not say; one bound to ::ffff:127.0.0.1 takes only those.
TEST_F(ProcTablesTest, Ipv6TableGivesTheOwnerOfAnyAddressAndMappedLoopbackListeners) {
  const std::string v4Lo = line(v4("127.0.0.1"), "0A", "1001");
  check({
      {"[::]", kHeading, kHeading6 + line(v6("::"), "0A", "1002"), 1002, ""},
      {"::ffff:127.0.0.1", kHeading, kHeading6 + line(v6("::ffff:127.0.0.1"), "0A", "1002"), 1002, ""},
      {"::ffff:0.0.0.0", kHeading, kHeading6 + line(v6("::ffff:0.0.0.0"), "0A", "1002"), 1002, ""},
      {"lower-case hex", kHeading, kHeading6 + line(lowered(v6("::ffff:127.0.0.1")), "0A", "1002"), 1002, ""},
      {"[::] beside 127.0.0.1 of the same user", kHeading + v4Lo, kHeading6 + line(v6("::"), "0A", "1001"), 1001, ""},
      {"::1 alone does not answer 127.0.0.1", kHeading, kHeading6 + line(v6("::1"), "0A", "1002"), std::nullopt, kNone},
      {"::1 of another user beside 127.0.0.1", kHeading + v4Lo, kHeading6 + line(v6("::1"), "0A", "1002"), 1001, ""},
      {"another IPv6 address", kHeading, kHeading6 + line(v6("2001:db8::1"), "0A", "1002"), std::nullopt, kNone},
      {"another mapped address", kHeading, kHeading6 + line(v6("::ffff:127.0.0.2"), "0A", "1002"), std::nullopt, kNone},
      {"other port", kHeading, kHeading6 + line(v6("::", "98EC"), "0A", "1002"), std::nullopt, kNone},
      {"not listening", kHeading + v4Lo,
       kHeading6 + line(v6("::"), "01", "1002") + line(v6("::ffff:127.0.0.1"), "06", "1002") +
           line(v6("::"), "07", "1002") + line(v6("::"), "08", "1002"),
       1001, ""},
      {"[::] of another user beside 127.0.0.1", kHeading + v4Lo, kHeading6 + line(v6("::"), "0A", "1002"), std::nullopt,
       "belong to users 1001 and 1002"},
      {"no IPv6 table at all: a kernel without IPv6", kHeading + v4Lo, std::nullopt, 1001, ""},
      {"IPv6 heading only", kHeading + v4Lo, kHeading6, 1001, ""},
      {"an empty IPv6 table is none", kHeading + v4Lo, "", std::nullopt, "tcp6: empty, without the heading"},
      {"owner not a number", kHeading, kHeading6 + line(v6("::"), "0A", "-1"), std::nullopt, "without its owner"},
      {"an IPv4 address in the IPv6 table", kHeading, kHeading6 + line(v4("127.0.0.1"), "0A", "1002"), std::nullopt,
       "tcp6 line 2: cannot be read"},
      {"address one digit short", kHeading, kHeading6 + line(v6("::").substr(1), "0A", "1002"), std::nullopt,
       kUnreadable},
      {"address not hex", kHeading, kHeading6 + line("0000000000000000FFFF0000G100007F:98EB", "0A", "1002"),
       std::nullopt, kUnreadable},
  });
}

// Busy machines list tens of thousands of sockets: the table is read whole, however large,
// and the listener that matters may come last.
TEST_F(ProcTablesTest, ReadsATableOfAnySizeToItsEnd) {
  constexpr int kLines = 40'000;
  std::string table = kHeading;
  table.reserve(std::size_t{kLines} * 150);
  for (int i = 0; i < kLines - 1; ++i) {
    char port[5];
    std::snprintf(port, sizeof port, "%04X", 1024 + i % 30000);
    // Everything but the listener that matters: other ports, and connections to ours.
    table += i % 7 == 0 ? line(v4("127.0.0.1"), "01", std::to_string(2000 + i % 5))
                        : line(v4(i % 2 == 0 ? "0.0.0.0" : "127.0.0.1", port), i % 3 == 0 ? "0A" : "06",
                               std::to_string(1000 + i % 11));
  }
  table += line(v4("127.0.0.1"), "0A", "1001");
  ASSERT_GT(table.size(), std::size_t{4} << 20);
  test_support::writeFile(dir_ / "big", table);

  int sockets = 0;
  std::optional<SocketOwner> lastOwner;
  Status read = visitProcTcpTable((dir_ / "big").string(), ProcTcpTable::ipv4, [&](const TcpSocketEntry& s) {
    ++sockets;
    lastOwner = s.owner;
  });
  ASSERT_THAT(read, IsOk());
  EXPECT_EQ(sockets, kLines);
  EXPECT_EQ(lastOwner, 1001U);

  EXPECT_THAT(ownerIn(table, kHeading6 + line(v6("::"), "0A", "1001")), IsOkAndHolds(1001U));
}

TEST_F(ProcTablesTest, ATableThatCannotBeOpenedIsNamed) {
  EXPECT_THAT(visitProcTcpTable((dir_ / "missing").string(), ProcTcpTable::ipv4, [](const TcpSocketEntry&) {}),
              HasError(HasSubstr("open " + (dir_ / "missing").string())));
  // The IPv4 table is never optional, and a directory is no table.
  EXPECT_THAT(
      visitProcTcpTables({(dir_ / "missing").string(), (dir_ / "missing6").string()}, [](const TcpSocketEntry&) {}),
      HasError(HasSubstr("open ")));
  std::filesystem::create_directory(dir_ / "tcp6");
  test_support::writeFile(dir_ / "tcp", kHeading);
  EXPECT_THAT(visitProcTcpTables({(dir_ / "tcp").string(), (dir_ / "tcp6").string()}, [](const TcpSocketEntry&) {}),
              HasError(HasSubstr("read " + (dir_ / "tcp6").string())));
}

#if defined(__linux__)
// A real socket of this process's user bound to `address` at an ephemeral port, not
// listening yet; its port.
template <typename Address>
std::optional<std::uint16_t> bindEphemeral(const UniqueFd& socket, Address address) {
  if (!socket.valid() || ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return std::nullopt;
  }
  socklen_t length = sizeof address;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
  if constexpr (sizeof(Address) == sizeof(sockaddr_in)) {
    return ntohs(address.sin_port);
  } else {
    return ntohs(address.sin6_port);
  }
}

// Real listeners of this process's user, found in the kernel's tables.
TEST(ListeningOwner, FindsThisUsersLoopbackListener) {
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto port = bindEphemeral(listener, address);
  ASSERT_TRUE(port);

  EXPECT_THAT(listeningOwner(*port), HasError(HasSubstr("no listener"))) << "bound but not listening";
  ASSERT_EQ(::listen(listener.get(), 1), 0);
  EXPECT_THAT(listeningOwner(*port), IsOkAndHolds(::geteuid()));
}

TEST(ListeningOwner, FindsThisUsersDualStackListenerAndLeavesOutAnIpv6LoopbackOne) {
  const auto ipv6Listener = [](const in6_addr& bound,
                               int ipv6Only) -> std::pair<UniqueFd, std::optional<std::uint16_t>> {
    UniqueFd listener(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.valid()) return {std::move(listener), std::nullopt};
    ::setsockopt(listener.get(), IPPROTO_IPV6, IPV6_V6ONLY, &ipv6Only, sizeof ipv6Only);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = bound;
    const auto port = bindEphemeral(listener, address);
    if (!port || ::listen(listener.get(), 1) != 0) return {std::move(listener), std::nullopt};
    return {std::move(listener), port};
  };
  const auto [dualStack, anyPort] = ipv6Listener(in6addr_any, 0);
  if (!anyPort) GTEST_SKIP() << "no IPv6 here: " << std::strerror(errno);
  EXPECT_THAT(listeningOwner(*anyPort), IsOkAndHolds(::geteuid()));

  // An IPv6-only [::1] port may be taken for IPv4 by another program, whose listener would
  // answer: the port is held for IPv4 too (bound, not listening), so none is there.
  for (int attempt = 0;; ++attempt) {
    ASSERT_LT(attempt, 10) << "no port free for both families";
    const auto [ipv6Loopback, port] = ipv6Listener(in6addr_loopback, 1);
    ASSERT_TRUE(port) << std::strerror(errno);
    UniqueFd ipv4(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = htons(*port);
    if (::bind(ipv4.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) continue;
    EXPECT_THAT(listeningOwner(*port), HasError(HasSubstr("no listener")));
    break;
  }
}
#endif

}  // namespace
}  // namespace tamsok::platform
