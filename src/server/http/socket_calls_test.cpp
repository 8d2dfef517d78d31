// The facility's own socket calls on a real loopback connection, as every system makes them
// (under Wine too): bytes in order, a full or empty socket told as would_block, the peer's
// close, and a reset peer as an error that is neither would_block nor a signal.
#include "http/socket_calls.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "async/asio.hpp"
#include "support/eventually.hpp"

namespace tamsok::http {
namespace {

using test_support::eventually;

// A loopback connection: the calls are made on `ours`, which is non-blocking as a
// connection's socket is; `peer` is the client, used with Asio's blocking calls.
class LoopbackPair : public ::testing::Test {
 protected:
  void SetUp() override {
    tcp::acceptor acceptor(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    peer_.connect(acceptor.local_endpoint());
    acceptor.accept(ours_);
    ours_.native_non_blocking(true);
  }

  [[nodiscard]] NativeSocket handle() { return ours_.native_handle(); }

  // Reads exactly `count` bytes on the peer's side.
  std::string peerReads(std::size_t count) {
    std::string bytes(count, '\0');
    asio::read(peer_, asio::buffer(bytes));
    return bytes;
  }

  // Sends until the socket takes no more; how many bytes it took. Bounded, so that a socket
  // that never fills fails the test rather than hanging it.
  std::size_t fill() {
    const std::string block(std::size_t{64} * 1024, 'x');
    std::size_t taken = 0;
    for (int i = 0; i < 4096; ++i) {
      const SocketCall call = sendNow(handle(), block);
      if (call.wouldBlock()) return taken;
      if (call.error) break;
      taken += call.bytes;
    }
    ADD_FAILURE() << "the socket never filled (took " << taken << " bytes)";
    return taken;
  }

  // The peer goes with a reset rather than a close, as a client that crashes does.
  void resetPeer() {
    peer_.set_option(asio::socket_base::linger(true, 0));
    peer_.close();
  }

  asio::io_context io_;
  tcp::socket ours_{io_};
  tcp::socket peer_{io_};
};

TEST_F(LoopbackPair, GatheredBuffersArriveWholeAndInOrder) {
  const std::array<asio::const_buffer, kMaxGathered> buffers{asio::buffer("HTTP/1.1 200 OK\r\n", 17),
                                                             asio::buffer("Content-Length: 5\r\n\r\n", 21),
                                                             asio::buffer("he", 2), asio::buffer("llo", 3)};
  const SocketCall call = sendGathered(handle(), buffers, MoreFollows::no);
  ASSERT_FALSE(call.error) << call.error.message();
  EXPECT_EQ(call.bytes, 43U);
  EXPECT_EQ(peerReads(43), "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
}

TEST_F(LoopbackPair, ReceivingTellsNothingYetFromBytesFromTheClose) {
  std::array<char, 64> into{};
  EXPECT_TRUE(receiveNow(handle(), into).wouldBlock());

  asio::write(peer_, asio::buffer(std::string_view("GET / HTTP/1.1\r\n")));
  std::string got;
  ASSERT_TRUE(eventually([&] {
    const SocketCall call = receiveNow(handle(), into);
    got.append(into.data(), call.bytes);
    return got.size() >= 16 || (call.error && !call.wouldBlock());
  }));
  EXPECT_EQ(got, "GET / HTTP/1.1\r\n");

  peer_.shutdown(tcp::socket::shutdown_send);
  SocketCall closed;
  ASSERT_TRUE(eventually([&] {
    closed = receiveNow(handle(), into);
    return !closed.wouldBlock();
  }));
  EXPECT_FALSE(closed.error) << closed.error.message();
  EXPECT_EQ(closed.bytes, 0U);
}

// A full socket: both sending calls say would_block without taking a byte, and what they
// took before is what the client reads.
TEST_F(LoopbackPair, AFullSocketIsWouldBlockAndLosesNothing) {
  const std::size_t taken = fill();
  ASSERT_GT(taken, 0U);
  const std::array<asio::const_buffer, 1> more{asio::buffer("y", 1)};
  const SocketCall gathered = sendGathered(handle(), more, MoreFollows::no);
  EXPECT_TRUE(gathered.wouldBlock()) << gathered.error.message();
  EXPECT_EQ(gathered.bytes, 0U);
  EXPECT_TRUE(sendNow(handle(), "y").wouldBlock());
  EXPECT_EQ(peerReads(taken), std::string(taken, 'x'));
}

// Whichever call comes first after the reset, it fails as an error of its own (on POSIX
// systems without SIGPIPE ending the test), and so does every call after it.
TEST_F(LoopbackPair, AResetPeerIsAnErrorThatIsNotWouldBlock) {
  resetPeer();
  const std::array<asio::const_buffer, 2> buffers{asio::buffer("ab", 2), asio::buffer("cd", 2)};
  struct Named {
    const char* name;
    SocketCall (*call)(NativeSocket, std::span<const asio::const_buffer>);
  };
  const std::array<Named, 2> calls{{
      {"sendGathered",
       [](NativeSocket s, std::span<const asio::const_buffer> b) { return sendGathered(s, b, MoreFollows::yes); }},
      {"sendNow", [](NativeSocket s, std::span<const asio::const_buffer>) { return sendNow(s, "abcd"); }},
  }};
  for (const Named& named : calls) {
    SCOPED_TRACE(named.name);
    SocketCall failed;
    // A send may still be taken before the reset has arrived; one after it fails.
    ASSERT_TRUE(eventually([&] {
      failed = named.call(handle(), buffers);
      return failed.error.failed();
    }));
    EXPECT_FALSE(failed.wouldBlock()) << failed.error.message();
  }
}

}  // namespace
}  // namespace tamsok::http
