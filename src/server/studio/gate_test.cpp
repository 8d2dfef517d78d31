// The gate on its own: which header turns a request away, with which status, in which order.
#include "studio/gate.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tamsok::studio_server {
namespace {

// One table drives the test, and each row goes through a fresh header, so no row depends on an
// earlier one.
TEST(GateTest, RefusalsByHostOriginAndMethod) {
  const struct {
    const char* method;
    const char* host;
    const char* origin;  // nullptr: no Origin field
    const char* path;
    // Empty when the gate must let the request through, otherwise the status it must refuse with.
    std::optional<unsigned> status;
  } cases[] = {
      {"GET", "127.0.0.1:39147", nullptr, "/", std::nullopt},
      {"HEAD", "127.0.0.1:39147", "http://127.0.0.1:39147", "/app.js", std::nullopt},
      {"OPTIONS", "127.0.0.1:39147", nullptr, "/_tamsok/health", std::nullopt},
      {"GET", "localhost:39147", nullptr, "/", 403},
      {"GET", "127.0.0.1", nullptr, "/", 403},
      {"GET", "evil@127.0.0.1:39147", nullptr, "/", 403},  // an absolute target's userinfo
      {"GET", "127.0.0.1:39147", "http://localhost:39147", "/", 403},
      {"GET", "127.0.0.1:39147", "null", "/", 403},
      {"POST", "127.0.0.1:39147", nullptr, "/", 405},
      {"OPTIONS", "127.0.0.1:39147", nullptr, "/", 405},
      {"get", "127.0.0.1:39147", nullptr, "/", 405},  // methods are case-sensitive
      // Host is checked before origin, and both before the method.
      {"POST", "evil.example", "http://evil.example", "/", 403},
      {"POST", "127.0.0.1:39147", "http://evil.example", "/", 403},
  };
  for (const auto& c : cases) {
    beast::http::request_header<> header;
    header.method_string(c.method);
    header.target(c.path);
    if (c.origin != nullptr) header.set("Origin", c.origin);
    // The header never gets a Host field here: the host reaches the gate through the request's own
    // argument, as does the path.
    const http::Request r(header, c.host, c.path);
    const auto refusal = gateRefusal(r);
    const std::string what = std::string(c.method) + " " + c.path + " host " + c.host;
    // Stops the test on a mismatch, because the comparison below reads the expected status, which
    // a row that should pass does not have.
    ASSERT_EQ(refusal.has_value(), c.status.has_value()) << what;
    if (refusal) {
      EXPECT_EQ(refusal->status, *c.status) << what;
    }
  }
}

TEST(GateTest, RefusalMessages) {
  beast::http::request_header<> header;
  header.method_string("POST");
  // The method stays POST through all three steps, so each message shows which check answers
  // first. Here host and method are both wrong.
  EXPECT_EQ(gateRefusal(http::Request(header, "x", "/"))->message, "Unexpected host");
  header.set("Origin", "http://x");
  EXPECT_EQ(gateRefusal(http::Request(header, "127.0.0.1:39147", "/"))->message, "Unexpected origin");
  // With host right and no origin, only the method is left to refuse.
  header.erase("Origin");
  EXPECT_EQ(gateRefusal(http::Request(header, "127.0.0.1:39147", "/"))->message, "Method not allowed");
}

}  // namespace
}  // namespace tamsok::studio_server
