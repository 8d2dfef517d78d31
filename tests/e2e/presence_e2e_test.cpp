// The presence stream and the tab script of the real server: what a tab receives, which
// requests are the stream, and how streams and refusals weigh on the idle stop.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "support/files.hpp"
#include "support/raw_http.hpp"

namespace tamsok::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::HttpResponse;
using test_support::RawHttpClient;
using test_support::request;
using test_support::requestText;

TEST_F(PresenceTest, StreamOpensAtOnceInChunkedCodingAndStaysOpen) {
  start();
  for (const char* target : {"/_tamsok/tab", "/_tamsok/tab?x=1", "/_tamsok/%74ab"}) {
    RawHttpClient tab;
    ASSERT_TRUE(tab.open());
    const auto sent = Clock::now();
    ASSERT_TRUE(tab.send(requestText("GET", target, "Origin: http://127.0.0.1:39147\r\n")));
    // The status, the headers and the first comment come together, long before the first
    // 25 s tick: the browser sees its event source open at once.
    ASSERT_TRUE(tab.readUntil("\r\n\r\n8\r\n: open\n\n\r\n", 2s)) << target << ": " << tab.received();
    EXPECT_LT(Clock::now() - sent, 500ms) << target;
    const std::string& got = tab.received();
    const std::string head = got.substr(0, got.find("\r\n\r\n") + 4);
    EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0U) << head;
    const HttpResponse stream = test_support::parseHead(head);
    ASSERT_TRUE(stream.ok) << head;
    EXPECT_EQ(stream.get("Content-Type"), "text/event-stream") << head;
    EXPECT_EQ(stream.get("Transfer-Encoding"), "chunked") << head;
    EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
    expectStudioHeaders(stream, target);
    // Nothing more until the next tick, and the stream does not end on its own.
    EXPECT_EQ(got.size(), got.find("\r\n\r\n") + 4 + 13) << got;
    EXPECT_FALSE(tab.waitPeerClosed(700ms)) << target;
    EXPECT_EQ(got.size(), got.find("\r\n\r\n") + 4 + 13) << got;
  }
}

TEST_F(PresenceTest, CommentRepeatsEveryTwentyFiveSeconds) {
  start();
  RawHttpClient tab;
  ASSERT_TRUE(tab.open());
  ASSERT_TRUE(tab.send(requestText("GET", "/_tamsok/tab")));
  ASSERT_TRUE(tab.readUntil(": open\n\n", 2s));
  const auto opened = Clock::now();
  const std::string twoComments = std::string(": open\n\n\r\n") + "8\r\n: open\n\n\r\n";
  EXPECT_FALSE(tab.readUntil(twoComments, 24s)) << "a second comment before 25 s";
  ASSERT_TRUE(tab.readUntil(twoComments, 2s)) << tab.received();
  const double seconds = std::chrono::duration<double>(Clock::now() - opened).count();
  std::printf("second comment after %.2f s\n", seconds);
  EXPECT_TRUE(tab.received().ends_with(twoComments)) << "only the comment, nothing else";
  EXPECT_FALSE(server_->waitExit(0s).exited);
}

TEST_F(PresenceTest, OtherFormsOfTheStreamPath) {
  start();
  const struct {
    const char* method;
    const char* target;
    std::vector<std::pair<std::string, std::string>> fields;
    unsigned status;
    const char* body;
    const char* contentType;
  } cases[] = {
      {"HEAD", "/_tamsok/tab", {}, 200, "", "text/event-stream"},
      {"GET", "/_tamsok/tab/", {}, 404, "404 page not found\n", "text/plain; charset=utf-8"},
      {"GET", "/_tamsok/tabs", {}, 404, "404 page not found\n", "text/plain; charset=utf-8"},
      {"GET",
       "/_tamsok/tab",
       {{"Origin", "http://evil.example"}},
       403,
       "Unexpected origin\n",
       "text/plain; charset=utf-8"},
      {"GET",
       "/_tamsok/tab",
       {{"Origin", "http://127.0.0.1:39147/"}},
       403,
       "Unexpected origin\n",
       "text/plain; charset=utf-8"},
      {"POST", "/_tamsok/tab", {{"Content-Length", "0"}}, 405, "Method not allowed\n", "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.method) + " " + c.target;
    HttpResponse r = request(c.method, c.target, c.fields);
    ASSERT_TRUE(r.ok) << what;
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_EQ(r.body, c.body) << what;
    EXPECT_EQ(r.get("Content-Type"), c.contentType) << what;
    // Refused before admission: none of the common headers.
    EXPECT_EQ(r.has("Content-Security-Policy"), c.status < 400 || c.status == 404) << what;
    if (c.status < 400 || c.status == 404) expectStudioHeaders(r, what);
  }
}

TEST_F(PresenceTest, TabScriptIsServedWithTheCommonHeaders) {
  start();
  HttpResponse get = request("GET", "/_tamsok/tab.js");
  HttpResponse head = request("HEAD", "/_tamsok/tab.js");
  ASSERT_TRUE(get.ok && head.ok);
  EXPECT_EQ(get.status, 200U);
  EXPECT_EQ(get.get("Content-Type"), "text/javascript; charset=utf-8");
  expectStudioHeaders(get, "tab.js");
  // One immediately-invoked function that opens the stream relative to the document.
  EXPECT_EQ(get.body.rfind("(() => {\n", 0), 0U) << get.body;
  EXPECT_TRUE(get.body.ends_with("\n})();")) << get.body;
  EXPECT_NE(get.body.find("new EventSource(\"./_tamsok/tab\")"), std::string::npos);
  EXPECT_EQ(get.body.find('\r'), std::string::npos);
  EXPECT_EQ(get.get("Content-Length"), std::to_string(get.body.size()));

  EXPECT_EQ(head.status, 200U);
  EXPECT_EQ(head.body, "");
  for (auto* r : {&get, &head}) r->headers.erase("Date");
  EXPECT_EQ(head.headers, get.headers);
}

// A HEAD of the stream and a refused stream request leave the server on its 120 s limit;
// a real stream switches it to 10 s. Two streams, one reset by its client and one closed
// politely, must each end at once and be finished exactly once: else the server never stops.
TEST_F(PresenceTest, OnlyARealStreamShortensTheIdleLimit) {
  start();
  EXPECT_EQ(request("HEAD", "/_tamsok/tab").status, 200U);
  EXPECT_EQ(request("GET", "/_tamsok/tab", {{"Origin", "http://evil.example"}}).status, 403U);

  // With a tab seen, the server would stop at the 15 s tick (10 s after the HEAD ended).
  std::this_thread::sleep_until(ready_ + 15500ms);
  ASSERT_FALSE(server_->waitExit(0s).exited) << "stopped on the 10 s limit without a tab";
  HttpResponse alive = request("OPTIONS", "/_tamsok/health");
  ASSERT_EQ(alive.status, 200U);

  RawHttpClient kept, reset;
  for (auto* tab : {&kept, &reset}) {
    ASSERT_TRUE(tab->open());
    ASSERT_TRUE(tab->send(requestText("GET", "/_tamsok/tab")));
    ASSERT_TRUE(tab->readUntil(": open\n\n", 2s));
  }
  reset.reset();  // mid-stream, as a killed browser does
  std::this_thread::sleep_for(500ms);
  kept.close();
  const auto lastClosed = Clock::now();

  ExitOutcome outcome = server_->waitExit(20s);
  ASSERT_TRUE(outcome.exited) << "a stream was never finished, or finished twice";
  EXPECT_EQ(outcome.status, 0);
  const double seconds = std::chrono::duration<double>(server_->started() + outcome.after - lastClosed).count();
  std::printf("stopped %.2f s after the last stream closed\n", seconds);
  EXPECT_GE(seconds, 9.95);
  EXPECT_LE(seconds, 15.5);
}

// Once the studio folder is replaced under the server (a package reinstalled), every open
// stream is told so within a watchdog period and ends, and a new one is told at once: the
// tabs keep the server up no longer, and it stops on the short limit as after its last tab.
TEST_F(PresenceTest, TabsOfAReplacedStudioAreToldAndKeepTheServerUpNoLonger) {
  start();
  RawHttpClient tabs[2];
  for (auto& tab : tabs) {
    ASSERT_TRUE(tab.open());
    ASSERT_TRUE(tab.send(requestText("GET", "/_tamsok/tab")));
    ASSERT_TRUE(tab.readUntil(": open\n\n", 2s)) << tab.received();
  }
  test_support::writeFile(bundle_.studio() / "index.html.new", "<html><head></head>the same version again</html>");
  fs::rename(bundle_.studio() / "index.html.new", bundle_.studio() / "index.html");

  // The event as one chunk, then the end of the chunked body.
  const std::string told = "17\r\nevent: replaced\ndata:\n\n\r\n0\r\n\r\n";
  for (auto& tab : tabs) ASSERT_TRUE(tab.readUntil(told, 8s)) << tab.received();
  HttpResponse fresh = request("GET", "/_tamsok/tab");
  EXPECT_EQ(fresh.status, 200U);
  EXPECT_EQ(fresh.get("Content-Type"), "text/event-stream");
  EXPECT_EQ(fresh.body, "event: replaced\ndata:\n\n");
  const auto lastEnded = Clock::now();

  ExitOutcome outcome = server_->waitExit(20s);
  ASSERT_TRUE(outcome.exited) << "the tabs of a replaced studio still keep the server up";
  EXPECT_EQ(outcome.status, 0);
  EXPECT_LE(server_->started() + outcome.after - lastEnded, 15500ms);
}

}  // namespace
}  // namespace tamsok::e2e
