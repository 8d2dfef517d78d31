// The facility on a loopback port with a handler that throws: an exception of any type
// ends only the connection it came from; the server serves the next one.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "server/http.hpp"
#include "support/raw_http.hpp"

namespace tamsok::server {
namespace {

using test_support::exchange;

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

}  // namespace
}  // namespace tamsok::server
