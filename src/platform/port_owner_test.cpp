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

// The studio port, 39147, is 98EB in the table.
TEST(ListeningOwnerIn, FindsTheOwnerOfTheListenerOnTheLoopbackOrAnyAddress) {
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
    EXPECT_EQ(listeningOwnerIn(c.table, 39147), c.owner);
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
