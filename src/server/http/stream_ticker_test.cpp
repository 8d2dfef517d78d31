// The ticker with streams of the test's own making: what it leaves a stream to do when the
// stream's socket is full or broken, which the end-to-end tests can hardly bring about.
#include "http/stream_ticker.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>

#include "async/asio.hpp"

namespace tamsok::http {
namespace {

using namespace std::chrono_literals;
using Clock = StreamTicker::Clock;

// A connected pair of sockets; the stream writes to `ours`, which never blocks.
struct SocketPair {
  int ours = -1;
  int peer = -1;
  SocketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
    ours = fds[0];
    peer = fds[1];
    ::fcntl(ours, F_SETFL, ::fcntl(ours, F_GETFL) | O_NONBLOCK);
  }
  ~SocketPair() {
    if (ours >= 0) ::close(ours);
    if (peer >= 0) ::close(peer);
  }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;

  // Writes until the socket takes no single byte more.
  void fill() const {
    const char block[4096] = {};
    while (::send(ours, block, sizeof block, MSG_DONTWAIT) > 0) {
    }
    while (::send(ours, block, 1, MSG_DONTWAIT) > 0) {
    }
  }
};

class RecordingStream final : public TickedStream {
 public:
  RecordingStream(int fd, std::string piece) : fd_(fd), piece_(std::move(piece)) {}
  [[nodiscard]] tcp::socket::native_handle_type socketHandle() const override { return fd_; }
  [[nodiscard]] std::string_view piece() const override { return piece_; }
  void wake() override { ++wakes; }

  int wakes = 0;

 private:
  int fd_;
  std::string piece_;
};

// Runs the context's handlers until `done` holds, for two seconds at most.
template <class Done>
bool runUntil(asio::io_context& io, Done done) {
  const auto deadline = Clock::now() + 2s;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    if (io.stopped()) io.restart();
    io.run_one_until(deadline);
  }
  return true;
}

TEST(StreamTicker, LeavesTheRestOfThePieceToAStreamWhoseSocketIsFull) {
  asio::io_context io;
  auto& ticker = asio::use_service<StreamTicker>(io);
  SocketPair sockets;
  ASSERT_GE(sockets.ours, 0);
  sockets.fill();
  RecordingStream stream(sockets.ours, ": open\n\n");

  ticker.add(stream, Clock::now(), 1h);
  ASSERT_TRUE(runUntil(io, [&] { return stream.wakes > 0; })) << "the stream must be woken to send the rest";
  std::size_t written = 0;
  EXPECT_EQ(ticker.takeOwed(stream, written), TickedStream::Owed::rest);
  EXPECT_LT(written, stream.piece().size());
  EXPECT_FALSE(ticker.wakeStillDue(stream)) << "taking what is owed answers the wake-up";
  EXPECT_EQ(stream.wakes, 1);
  ticker.remove(stream);
}

TEST(StreamTicker, TellsAStreamWhoseSocketBrokeThatItFailed) {
  asio::io_context io;
  auto& ticker = asio::use_service<StreamTicker>(io);
  SocketPair sockets;
  ASSERT_GE(sockets.ours, 0);
  ::close(sockets.peer);
  sockets.peer = -1;
  RecordingStream stream(sockets.ours, ": open\n\n");

  ticker.add(stream, Clock::now(), 1h);
  ASSERT_TRUE(runUntil(io, [&] { return stream.wakes > 0; })) << "the stream must be woken to end";
  std::size_t written = 0;
  EXPECT_EQ(ticker.takeOwed(stream, written), TickedStream::Owed::failed);
  EXPECT_EQ(stream.wakes, 1);
  ticker.remove(stream);
}

TEST(StreamTicker, EndsEveryListedStreamWhenTheServerSaysSo) {
  asio::io_context io;
  auto& ticker = asio::use_service<StreamTicker>(io);
  SocketPair first, second;
  ASSERT_GE(first.ours, 0);
  ASSERT_GE(second.ours, 0);
  RecordingStream a(first.ours, ": open\n\n"), b(second.ours, ": open\n\n");
  ticker.add(a, Clock::now() + 1h, 1h);
  ticker.add(b, Clock::now() + 2h, 1h);

  ticker.endAll();
  for (RecordingStream* stream : {&a, &b}) {
    EXPECT_EQ(stream->wakes, 1);
    EXPECT_TRUE(ticker.wakeStillDue(*stream));
    std::size_t written = 0;
    EXPECT_EQ(ticker.takeOwed(*stream, written), TickedStream::Owed::ended);
  }
  // No longer listed: a later call wakes nothing.
  ticker.endAll();
  EXPECT_EQ(a.wakes + b.wakes, 2);
  ticker.remove(a);
  ticker.remove(b);
}

}  // namespace
}  // namespace tamsok::http
