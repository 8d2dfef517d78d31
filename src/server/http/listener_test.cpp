// The listener short of descriptors: making the listening socket (and with it the context's
// reactor) fails as an error value, and serving without a listener reports it.
#include "http/listener.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>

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
  // The reactor's eventfd and epoll instance (its timerfd is optional), then the listening
  // socket; with four free it listens.
  AnsweringHandler handler;
  const int before = test_support::openDescriptorCount();
  for (int free = 0; free <= 4; ++free) {
    SCOPED_TRACE(std::to_string(free) + " free");
    asio::io_context io(1);  // a fresh context: its reactor is not built yet
    HttpServer server(io, handler);
    std::optional<Status> listening;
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

}  // namespace
}  // namespace tamsok::http
