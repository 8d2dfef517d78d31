// The facility with handlers that misbehave or hold streams: an exception of any type ends
// only the connection it came from, a held stream leaves nothing behind once it ends, and a
// connection is served only where a stream ticker can write its held streams.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "async/asio.hpp"
#include "http/http.hpp"
#include "support/raw_http.hpp"
#include "support/result_matchers.hpp"

namespace tamsok::http {
namespace {

using test_support::exchange;
using test_support::HasError;
using test_support::IsOk;
using ::testing::HasSubstr;

class ThrowingHandler final : public Handler {
 public:
  asio::awaitable<void> ServeHTTP(ResponseWriter& w, const Request& r) override {
    if (r.path() == "/standard") throw std::runtime_error("handler failed");
    if (r.path() == "/other") throw 7;
    w.setHeader("Content-Length", "2");
    co_await w.write("ok");
  }
};

TEST(Connection, AnExceptionEndsOnlyItsOwnConnection) {
  ThrowingHandler handler;
  asio::io_context io(1);
  HttpServer server(io, handler);
  ASSERT_TRUE(server.listen(tcp::endpoint(asio::ip::address_v4::loopback(), 0)));
  std::optional<Status> served;
  server.serve([&](Status s) {
    served = std::move(s);
    io.stop();
  });
  std::thread runner([&] { io.run(); });

  const unsigned short port = server.localEndpoint().port();
  for (const char* path : {"/standard", "/other"}) {
    const std::string answer = exchange(port, "GET", path);
    EXPECT_EQ(answer, "") << path << ": the connection closes without an answer";
  }
  EXPECT_NE(exchange(port, "GET", "/fine").find("\r\n\r\nok"), std::string::npos);

  server.shutdown();
  runner.join();
  ASSERT_TRUE(served);
  EXPECT_TRUE(*served) << "serving ended by the shutdown, not by the failures";
}

// The facility's wall clock in the test below.
std::atomic<std::time_t> testWallClock{0};

// "Date" carries the clock's second when it has an HTTP-date (a four-digit year), and is left
// out otherwise (RFC 9110 section 6.6.1), in handlers' answers and the facility's own alike.
TEST(Connection, DateOnlyWhenTheClockHasAFourDigitYear) {
  ThrowingHandler handler;
  asio::io_context io(1);
  HttpServer server(io, handler, {.wallClock = [] { return testWallClock.load(); }});
  ASSERT_TRUE(server.listen(tcp::endpoint(asio::ip::address_v4::loopback(), 0)));
  server.serve([&](const Status&) { io.stop(); });
  std::thread runner([&] { io.run(); });
  const unsigned short port = server.localEndpoint().port();

  const struct {
    std::time_t now;
    std::optional<std::string> date;
  } cases[] = {
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"},
      {-62167219200, "Sat, 01 Jan 0000 00:00:00 GMT"},
      {253402300800, std::nullopt},
      {-62167219201, std::nullopt},
      {std::numeric_limits<std::time_t>::max(), std::nullopt},
  };
  for (const auto& c : cases) {
    testWallClock = c.now;
    for (const char* raw : {"GET /fine HTTP/1.1\r\nHost: 127.0.0.1:39147\r\nConnection: close\r\n\r\n",
                            "OPTIONS * HTTP/1.1\r\nHost: 127.0.0.1:39147\r\nConnection: close\r\n\r\n"}) {
      const test_support::HttpResponse r = test_support::exchangeRaw(raw, false, port);
      ASSERT_TRUE(r.ok) << raw;
      EXPECT_EQ(r.status, 200U) << raw;
      EXPECT_EQ(r.has("Date"), c.date.has_value()) << c.now << " " << raw;
      if (c.date) {
        EXPECT_EQ(r.get("Date"), *c.date) << raw;
      }
    }
  }
  server.shutdown();
  runner.join();
}

class StreamHandler final : public Handler {
 public:
  asio::awaitable<void> ServeHTTP(ResponseWriter& w, const Request& /*r*/) override {
    w.setHeader("Content-Type", "text/event-stream");
    co_await w.write(": open\n\n");
    co_await w.flush();
    const auto period = std::chrono::seconds(25);
    co_await w.holdStream(": keep\n\n", std::chrono::steady_clock::now() + period, period);
  }
};

// A context whose last stream has ended has no work left: nothing of the stream, nor a tick
// of the keep-alive writes, keeps it running (it would for up to the 25 s period).
TEST(Connection, AContextRunsOutOfWorkWhenItsLastStreamEnds) {
  StreamHandler handler;
  asio::io_context io(1);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  tcp::socket server(io);
  server.assign(tcp::v4(), pair[0]);
  auto served = serveConnection(std::move(server), handler);
  ASSERT_THAT(served, IsOk());
  asio::co_spawn(io, *std::move(served), asio::detached);
  const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:39147\r\n\r\n";
  ASSERT_EQ(::write(pair[1], request.data(), request.size()), static_cast<ssize_t>(request.size()));

  // Served until the stream is held and its first bytes have arrived.
  std::string received;
  while (received.find(": open") == std::string::npos) {
    io.run_for(std::chrono::milliseconds(10));
    char chunk[4096];
    const ssize_t n = ::recv(pair[1], chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) received.append(chunk, static_cast<std::size_t>(n));
    ASSERT_TRUE(n > 0 || (n < 0 && errno == EAGAIN)) << "the connection ended before the stream opened";
  }
  ASSERT_FALSE(io.stopped());

  // The client goes; the run ends as soon as no work is left (the bound only ends a run that
  // would otherwise wait for the next period).
  ::close(pair[1]);
  io.restart();
  io.run_for(std::chrono::seconds(20));
  EXPECT_TRUE(io.stopped()) << "work was left after the last stream ended";
}

// Held streams are written by the ticker of the io_context a connection runs on, which the
// facility finds through the socket's executor: on one through which it cannot, the
// connection is refused as an error and its socket closed, whatever the build.
TEST(Connection, IsServedOnlyWhereAStreamTickerWritesItsHeldStreams) {
  StreamHandler handler;
  asio::io_context io(1);
  const struct {
    const char* name;
    asio::any_io_executor executor;
    bool served;
  } cases[] = {
      {"an io_context's", io.get_executor(), true},
      {"a strand of an io_context", asio::make_strand(io), true},
      {"a strand of a type-erased io_context's", asio::make_strand(asio::any_io_executor(io.get_executor())), false},
  };
  for (const auto& c : cases) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    tcp::socket server(c.executor);
    server.assign(tcp::v4(), pair[0]);
    const auto served = serveConnection(std::move(server), handler);
    char byte = 0;
    if (c.served) {
      EXPECT_THAT(served, IsOk()) << c.name;
      EXPECT_EQ(::recv(pair[1], &byte, 1, MSG_DONTWAIT), -1) << c.name << ": closed";
    } else {
      EXPECT_THAT(served, HasError(HasSubstr("no stream ticker"))) << c.name;
      EXPECT_EQ(::recv(pair[1], &byte, 1, MSG_DONTWAIT), 0) << c.name << ": left open";
    }
    ::close(pair[1]);
  }
}

}  // namespace
}  // namespace tamsok::http
