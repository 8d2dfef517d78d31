// The listener's bind on Windows (SO_EXCLUSIVEADDRUSE, port_sharing.hpp): no other socket can
// take the port while it listens, and the next server can bind it as soon as the listener and
// its connections are closed. Under Wine each socket is checked against every other of the
// Wine server's, whichever process holds it, so other sockets of this test stand in for
// another program's.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>

#include <gtest/gtest.h>

#include <optional>

#include "platform/port_sharing.hpp"

namespace tamsok::platform {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

enum class Bind { exclusive, reuseAddress, plain };

// Binds a new socket as `how` says; the bind's outcome.
boost::system::error_code bindWith(tcp::acceptor& acceptor, const tcp::endpoint& endpoint, Bind how) {
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec && how == Bind::exclusive) acceptor.set_option(ExclusiveAddressUse(true), ec);
  if (!ec && how == Bind::reuseAddress) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  return ec;
}

// A socket bound as the server binds its listener, at `port` of 127.0.0.1 (0: an ephemeral
// one), listening when `listening` says.
std::optional<tcp::acceptor> serverListener(asio::io_context& io, std::uint16_t port = 0, bool listening = true) {
  tcp::acceptor acceptor(io);
  if (bindWith(acceptor, {asio::ip::address_v4::loopback(), port}, Bind::exclusive)) return std::nullopt;
  boost::system::error_code ec;
  if (listening) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::nullopt;
  return acceptor;
}

// From its bind on, before it listens too: Windows lets a socket bound with SO_REUSEADDR
// take a port that one without SO_EXCLUSIVEADDRUSE holds. Wine binds through Linux, which
// refuses a second bind beside a listener itself, so under Wine only the bound socket shows
// the option's effect; Windows shows it for both.
TEST(ExclusiveAddressUse, NoOtherSocketCanBindThePortOnceTheServerBoundIt) {
  const struct {
    const char* what;
    asio::ip::address address;
    Bind how;
  } others[] = {
      {"SO_REUSEADDR on the same address", asio::ip::address_v4::loopback(), Bind::reuseAddress},
      {"SO_REUSEADDR on every address", asio::ip::address_v4::any(), Bind::reuseAddress},
      {"no option on the same address", asio::ip::address_v4::loopback(), Bind::plain},
      {"no option on every address", asio::ip::address_v4::any(), Bind::plain},
      {"a second server", asio::ip::address_v4::loopback(), Bind::exclusive},
  };
  for (const bool listening : {false, true}) {
    asio::io_context io;
    auto server = serverListener(io, 0, listening);
    ASSERT_TRUE(server);
    const std::uint16_t port = server->local_endpoint().port();
    for (const auto& other : others) {
      // Wine binds every address beside a socket that is bound to one and does not listen
      // yet; whether Windows does too is for a real Windows to show, so it is not asked.
      if (!listening && other.address.is_unspecified()) continue;
      tcp::acceptor socket(io);
      const auto ec = bindWith(socket, {other.address, port}, other.how);
      EXPECT_TRUE(ec == asio::error::address_in_use || ec == asio::error::access_denied)
          << (listening ? "listening; " : "bound; ") << other.what << ": " << (ec ? ec.message() : "bound");
    }
  }
}

// What the list of sockets tells on macOS (port_sharing.hpp), the bind tells here. Linux
// refuses these binds by itself, so under Wine this shows only that nothing lets them
// through; a real Windows, which would bind a socket with SO_REUSEADDR here, shows the
// option's part.
TEST(ExclusiveAddressUse, TheServerCannotBindBesideAnotherProgramsListenerOnEveryAddress) {
  asio::io_context io;
  for (const Bind how : {Bind::plain, Bind::reuseAddress}) {
    tcp::acceptor other(io);
    ASSERT_FALSE(bindWith(other, {asio::ip::address_v4::any(), 0}, how));
    other.listen();
    const std::uint16_t port = other.local_endpoint().port();
    tcp::acceptor server(io);
    const auto ec = bindWith(server, {asio::ip::address_v4::loopback(), port}, Bind::exclusive);
    EXPECT_TRUE(ec == asio::error::address_in_use || ec == asio::error::access_denied)
        << (how == Bind::plain ? "no option" : "SO_REUSEADDR") << ": " << (ec ? ec.message() : "bound");
  }
  const auto listed = tcpSocketsWhereBindCannotTell();
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
}

// The hand-over: the older server closes its listener and its connections and leaves, and
// the newer one binds the port at once, while the closed connection waits in TIME_WAIT.
TEST(ExclusiveAddressUse, TheNextServerBindsThePortRightAfterTheFirstClosed) {
  asio::io_context io;
  auto first = serverListener(io);
  ASSERT_TRUE(first);
  const std::uint16_t port = first->local_endpoint().port();
  tcp::socket client(io);
  client.connect(first->local_endpoint());
  tcp::socket accepted = first->accept();
  // The server closes first, so its side of the connection is the one left in TIME_WAIT.
  accepted.close();
  char byte = 0;
  boost::system::error_code ec;
  asio::read(client, asio::buffer(&byte, 1), ec);
  EXPECT_EQ(ec, asio::error::eof);
  client.close();
  first->close();

  auto next = serverListener(io, port);
  ASSERT_TRUE(next) << "port " << port;
  tcp::socket again(io);
  again.connect(next->local_endpoint(), ec);
  EXPECT_FALSE(ec) << ec.message();
}

}  // namespace
}  // namespace tamsok::platform
