// The listener short of descriptors: making the listening socket (and with it the context's
// event loop) fails as an error value, serving without a listener reports it, and an accept
// that no connection's end could make room for ends serving. The check before binding for
// a program that listens on every address at the port.
#include "http/listener.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "async/asio.hpp"
#include "http/http.hpp"
#include "support/descriptors.hpp"
#include "support/result_matchers.hpp"

namespace tamsok::http {
namespace {

using test_support::HasError;
using test_support::HasErrorCause;
using test_support::IsOk;
using ::testing::StartsWith;

class AnsweringHandler final : public Handler {
 public:
  asio::awaitable<void> ServeHTTP(ResponseWriter& w, const Request& /*r*/) override {
    w.setHeader("Content-Length", "2");
    co_await w.write("ok");
  }
};

TEST(HttpServer, ListenShortOfDescriptorsIsAnErrorValue) {
  if (test_support::kSanitizerNeedsDescriptors) GTEST_SKIP() << test_support::kSanitizerNeedsDescriptorsReason;
  // The event loop's three descriptors, then the listening socket; with four free it listens.
  AnsweringHandler handler;
  const int before = test_support::openDescriptorCount();
  for (int free = 0; free <= 4; ++free) {
    SCOPED_TRACE(std::to_string(free) + " free");
    asio::io_context io(1);  // a fresh context: its reactor is not built yet
    HttpServer server(io, handler);
    std::optional<Result<ListenCaveats>> listening;
    {
      const test_support::DescriptorShortage shortage(free);
      ASSERT_TRUE(shortage.applied());
      listening.emplace(server.listen(tcp::endpoint(asio::ip::address_v4::loopback(), 0)));
    }
    if (free == 4) {
      EXPECT_THAT(*listening, IsOk());
      continue;
    }
    EXPECT_THAT(*listening, HasErrorCause(std::errc::too_many_files_open));
    EXPECT_THAT(*listening, HasError(StartsWith("listen tcp 127.0.0.1:0: ")));

    std::optional<Status> served;
    server.serve([&](Status s) { served = std::move(s); });
    io.run();
    ASSERT_TRUE(served);
    EXPECT_FALSE(*served) << "serving without a listener";
  }
  EXPECT_EQ(test_support::openDescriptorCount(), before) << "a descriptor was left open";
}

TEST(HttpServer, AnAcceptShortOfDescriptorsWithNoConnectionOpenEndsServing) {
  if (test_support::kSanitizerNeedsDescriptors) GTEST_SKIP() << test_support::kSanitizerNeedsDescriptorsReason;
  // No connection could end and free a descriptor for the one that waits, so a pause would
  // only keep the listener up without ever answering.
  AnsweringHandler handler;
  asio::io_context io(1);
  HttpServer server(io, handler);
  ASSERT_THAT(server.listen(tcp::endpoint(asio::ip::address_v4::loopback(), 0)), IsOk());
  const tcp::endpoint listening = server.localEndpoint();
  asio::io_context clientIo(1);
  tcp::socket client(clientIo);
  beast::error_code connected;
  client.connect(listening, connected);
  ASSERT_FALSE(connected) << connected.message();

  std::optional<Status> served;
  {
    const test_support::DescriptorShortage shortage(0);
    ASSERT_TRUE(shortage.applied());
    server.serve([&](Status s) { served = std::move(s); });
    io.run_for(std::chrono::seconds(10));  // back-offs would go on for as long as it runs
  }
  ASSERT_TRUE(served) << "still serving";
  EXPECT_THAT(*served, HasErrorCause(std::errc::too_many_files_open));
  EXPECT_THAT(*served, HasError("accept tcp 127.0.0.1:" + std::to_string(listening.port()) + ": Too many open files"));
}

// The studio's own endpoint, 127.0.0.1:39147, never bound here: the check comes first.
TEST(CheckPortSharing, RefusesBesideAWildcardListenerAndSaysWhenItCouldNotLook) {
  using platform::TcpSocketEntry;
  const TcpSocketEntry wildcard{
      .localPort = 39147, .listening = true, .anyAddress = true, .takesIpv4 = true, .owner = 502};
  TcpSocketEntry elsewhere = wildcard;
  elsewhere.localPort = 8080;
  const Error unreadable = Error::fromErrno(EPERM, "net.inet.tcp.pcblist64");
  const tcp::endpoint studio(asio::ip::address_v4::loopback(), 39147);
  enum Outcome { free, taken, unchecked };
  struct Case {
    const char* name;
    tcp::endpoint endpoint;
    Result<std::vector<TcpSocketEntry>> sockets;
    Outcome outcome;
    bool looked;
  };
  const Case cases[] = {
      {"nothing in the way", studio, std::vector{elsewhere}, free, true},
      {"a program on every address at the port", studio, std::vector{elsewhere, wildcard}, taken, true},
      {"the list cannot be read", studio, unreadable, unchecked, true},
      {"a wildcard endpoint is not looked up", tcp::endpoint(asio::ip::address_v4::any(), 39147), unreadable, free,
       false},
      {"an ephemeral port is not looked up", tcp::endpoint(asio::ip::address_v4::loopback(), 0), unreadable, free,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int lookups = 0;
    const auto checked = checkPortSharing(c.endpoint, [&] {
      ++lookups;
      return c.sockets;
    });
    EXPECT_EQ(lookups, c.looked ? 1 : 0);
    if (c.outcome == taken) {
      EXPECT_THAT(checked, HasError("listen tcp 127.0.0.1:39147: Address already in use"));
      EXPECT_THAT(checked, HasErrorCause(std::errc::address_in_use));
      continue;
    }
    ASSERT_THAT(checked, IsOk());
    if (c.outcome == free) {
      EXPECT_EQ(checked->sharingUnchecked, std::nullopt);
    } else {
      ASSERT_TRUE(checked->sharingUnchecked.has_value());
      EXPECT_EQ(checked->sharingUnchecked->message,
                "listen tcp 127.0.0.1:39147: cannot tell whether another program listens on every address at this "
                "port, so the bind alone decides (net.inet.tcp.pcblist64: Operation not permitted)");
    }
  }
}

}  // namespace
}  // namespace tamsok::http
