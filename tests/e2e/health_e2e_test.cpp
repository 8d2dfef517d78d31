// The health endpoint of the real server: its three forms, what each carries on the wire,
// and how each weighs on the idle stop (OPTIONS never postpones it, GET does).
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "harness.hpp"
#include "support/raw_http.hpp"

namespace tamsok::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::exchangeRaw;
using test_support::HttpResponse;
using test_support::RawHttpClient;
using test_support::request;
using test_support::requestText;

constexpr std::string_view kSignature = "Tamso-K Mac studio v1";
constexpr const char* kSecurityHeaders[] = {"Referrer-Policy", "Cross-Origin-Resource-Policy",
                                            "Content-Security-Policy", "X-Content-Type-Options"};

double secondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

class HealthTest : public StudioServerTest {
 protected:
  void start() {
    StudioServerTest::start();
    // The watchdog starts right after the socket listens: its ticks fall 5 s apart from here.
    ready_ = Clock::now();
  }

  Clock::time_point ready_;
};

void expectHealthHeaders(const HttpResponse& r, const std::string& what) {
  EXPECT_EQ(r.get("Cache-Control"), "no-store") << what;
  EXPECT_EQ(r.get("Content-Type"), "text/plain; charset=utf-8") << what;
  EXPECT_EQ(r.get("X-Tamsok-Version"), build::kVersion) << what;
  // Header names travel in canonical letter case, so the name reads "X-Tamsok-Version".
  EXPECT_NE(r.head.find("\r\nX-Tamsok-Version: " + std::string(build::kVersion) + "\r\n"), std::string::npos)
      << what << "\n"
      << r.head;
}

void expectClosing(const HttpResponse& r, const std::string& what) {
  EXPECT_EQ(r.status, 503U) << what;
  EXPECT_EQ(r.body, "Closing\n") << what;
  EXPECT_EQ(r.get("Content-Type"), "text/plain; charset=utf-8") << what;
  EXPECT_EQ(r.get("X-Content-Type-Options"), "nosniff") << what;
  EXPECT_FALSE(r.has("Cache-Control")) << what;
  EXPECT_FALSE(r.has("X-Tamsok-Version")) << what;
}

TEST_F(HealthTest, GetHeadAndOptionsCarryTheSignatureAndVersion) {
  start();
  const struct {
    const char* method;
    const char* target;
    std::vector<std::pair<std::string, std::string>> fields;
    bool counted;  // a counted response carries the common headers
  } cases[] = {
      {"GET", "/_tamsok/health", {}, true},
      {"GET", "/_tamsok/health?probe=1", {}, true},
      {"GET", "/_tamsok/%68ealth", {}, true},
      {"GET", "/_tamsok/health", {{"Origin", "http://127.0.0.1:39147"}}, true},
      {"HEAD", "/_tamsok/health", {}, true},
      {"OPTIONS", "/_tamsok/health", {}, false},
      {"OPTIONS", "/_tamsok/health", {{"Origin", "http://127.0.0.1:39147"}}, false},
      {"OPTIONS", "/_tamsok/health?x", {{"Origin", ""}}, false},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.method) + " " + c.target;
    HttpResponse r = request(c.method, c.target, c.fields);
    ASSERT_TRUE(r.ok) << what;
    EXPECT_EQ(r.status, 200U) << what;
    expectHealthHeaders(r, what);
    if (std::string_view(c.method) == "HEAD") {
      EXPECT_EQ(r.body, "") << what;
    } else {
      EXPECT_EQ(r.body, kSignature) << what;
      EXPECT_EQ(r.body.size(), 21U) << what;
      EXPECT_EQ(r.get("Content-Length"), "21") << what;
    }
    if (c.counted) {
      expectStudioHeaders(r, what);
    } else {
      for (const char* name : kSecurityHeaders) EXPECT_FALSE(r.has(name)) << what << ": " << name;
    }
  }

  // HEAD answers with what GET sets, only without the body.
  HttpResponse get = request("GET", "/_tamsok/health");
  HttpResponse head = request("HEAD", "/_tamsok/health");
  for (auto* r : {&get, &head}) {
    r->headers.erase("Date");
    r->headers.erase("Content-Length");
  }
  EXPECT_EQ(head.headers, get.headers);
}

TEST_F(HealthTest, NeighboursOfTheEndpointAreNotIt) {
  start();
  const struct {
    const char* method;
    const char* target;
    std::vector<std::pair<std::string, std::string>> fields;
    unsigned status;
    const char* body;
  } cases[] = {
      // With a trailing slash the path names a studio file, which cannot exist.
      {"GET", "/_tamsok/health/", {}, 404, "404 page not found\n"},
      {"HEAD", "/_tamsok/health/", {}, 404, ""},
      {"GET", "/_tamsok/Health", {}, 404, "404 page not found\n"},
      {"OPTIONS", "/_tamsok/health/", {}, 405, "Method not allowed\n"},
      {"OPTIONS", "/_tamsok/health", {{"Origin", "http://evil.example"}}, 403, "Unexpected origin\n"},
      {"OPTIONS", "/_tamsok/health", {{"Origin", "null"}}, 403, "Unexpected origin\n"},
      {"GET", "/_tamsok/health", {{"Origin", "http://localhost:39147"}}, 403, "Unexpected origin\n"},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.method) + " " + c.target;
    HttpResponse r = request(c.method, c.target, c.fields);
    ASSERT_TRUE(r.ok) << what;
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_EQ(r.body, c.body) << what;
    EXPECT_FALSE(r.has("X-Tamsok-Version")) << what;
    // Only a studio file lookup is counted and carries the common headers.
    EXPECT_EQ(r.has("Content-Security-Policy"), c.status == 404) << what;
  }
  HttpResponse foreignHost =
      exchangeRaw("OPTIONS /_tamsok/health HTTP/1.1\r\nHost: localhost:39147\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(foreignHost.status, 403U);
  EXPECT_EQ(foreignHost.body, "Unexpected host\n");
}

// The launcher polls a leaving server with OPTIONS: that polling never moves the moment of
// the last activity. A GET of the endpoint is counted and so moves it. Between the decision
// to stop and the closing of the listener an OPTIONS is answered "Closing"; that moment is
// short, so the end is watched closely from kept-alive connections.
TEST_F(HealthTest, OptionsPollingNeverPostponesTheStopButGetDoes) {
  start();
  {
    RawHttpClient tab;
    ASSERT_TRUE(tab.open());
    ASSERT_TRUE(tab.send(requestText("GET", "/_tamsok/tab")));
    ASSERT_TRUE(tab.readUntil(": open\n\n", 2s));
  }  // the tab closes: from now on the 10 s limit applies
  const auto tabClosed = Clock::now();

  // Polling every 0.5 s on new connections, as the launcher does, with one GET after 8 s.
  std::optional<Clock::time_point> getEnded;
  for (auto next = tabClosed; Clock::now() < tabClosed + 19s; next += 500ms) {
    std::this_thread::sleep_until(next);
    HttpResponse r = request("OPTIONS", "/_tamsok/health");
    ASSERT_TRUE(r.ok) << "the server went away too early, "
                      << secondsBetween(getEnded.value_or(tabClosed), Clock::now())
                      << " s after the last counted request";
    ASSERT_EQ(r.status, 200U) << r.head;
    EXPECT_EQ(r.body, kSignature);
    if (!getEnded && Clock::now() >= tabClosed + 8s) {
      HttpResponse get = request("GET", "/_tamsok/health");
      ASSERT_EQ(get.status, 200U);
      getEnded = Clock::now();
    }
  }
  ASSERT_TRUE(getEnded);

  // The stop comes at the first watchdog tick at least 10 s after the GET ended.
  auto tick = ready_;
  while (tick < *getEnded + 10s) tick += 5s;
  std::this_thread::sleep_until(tick - 300ms);

  // Three kept-alive connections ask with OPTIONS as fast as they can, to meet the moment
  // between the decision to stop and the closing of the listener. (GET and HEAD cannot be
  // sent into that moment from outside without risking their admission just before it,
  // which would postpone the stop; the server's own tests refuse them while ending.)
  std::mutex mu;
  std::vector<HttpResponse> answers;
  auto poll = [&] {
    RawHttpClient c;
    if (!c.open()) return;
    for (const auto until = Clock::now() + 6s; Clock::now() < until;) {
      if (!c.send(requestText("OPTIONS", "/_tamsok/health"))) return;
      HttpResponse answer = c.readResponse(2s);
      if (!answer.ok) return;  // gone with the process
      std::lock_guard lock(mu);
      answers.push_back(std::move(answer));
      if (answers.back().status != 200) return;
    }
  };
  // The exit is watched as it happens, while the requests go on.
  ExitOutcome outcome;
  std::thread reaper([&] { outcome = server_->waitExit(12s); });
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) threads.emplace_back(poll);
  for (auto& t : threads) t.join();
  reaper.join();

  ASSERT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 0);
  const auto stoppedAt = server_->started() + outcome.after;
  const double afterGet = secondsBetween(*getEnded, stoppedAt);
  int closing = 0;
  for (const HttpResponse& r : answers) {
    ASSERT_TRUE(r.ok);
    if (r.status == 200) {
      EXPECT_EQ(r.body, kSignature);
    } else {
      ++closing;
      expectClosing(r, "OPTIONS while stopping");
    }
  }
  std::printf(
      "stopped %.2f s after the last GET (%.2f s after the tab closed); %zu OPTIONS during the stop, "
      "%d answered \"Closing\"\n",
      afterGet, secondsBetween(tabClosed, stoppedAt), answers.size(), closing);
  EXPECT_GE(afterGet, 9.95);
  EXPECT_LE(afterGet, 15.5);
}

}  // namespace
}  // namespace tamsok::e2e
