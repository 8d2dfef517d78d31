// The health endpoint on the real server in this process: which forms count as activity,
// and how every form is refused once the server is ending.
#include <gtest/gtest.h>

#include "support/loopback_studio.hpp"
#include "support/raw_http.hpp"

namespace tamsok::studio_server {
namespace {

using namespace std::chrono_literals;
using test_support::exchange;
using test_support::LoopbackStudio;

// Looks for a whole header line, with a line break on both sides. The two extra characters keep
// the break that ends the last header, which would otherwise never match. Without a blank line,
// npos + 2 wraps to 1, so one character is searched and the answer is false.
bool hasLine(const std::string& response, std::string_view line) {
  const size_t headEnd = response.find("\r\n\r\n");
  return response.substr(0, headEnd + 2).find("\r\n" + std::string(line) + "\r\n") != std::string::npos;
}

// Matches the name alone, whatever its value; the colon keeps a longer name with the same
// beginning from matching.
bool hasField(const std::string& response, std::string_view name) {
  return response.substr(0, response.find("\r\n\r\n")).find("\r\n" + std::string(name) + ":") != std::string::npos;
}

TEST(HealthEndpoint, OptionsIsNeverCountedAndGetIs) {
  LoopbackStudio server;
  studio& record = server.record();
  // One second short of the limit: had one of the five OPTIONS counted as activity, the second
  // added after them would not be enough to make the record idle.
  server.advanceClock(kIdleLimitWithoutTab - 1s);
  for (int i = 0; i < 5; ++i) {
    const std::string r = exchange(server.port(), "OPTIONS", "/_tamsok/health");
    ASSERT_TRUE(r.ends_with("\r\n\r\nTamso-K Mac studio v1")) << r;
  }
  EXPECT_EQ(record.activeCount(), 0);
  server.advanceClock(1s);
  EXPECT_TRUE(record.idle()) << "OPTIONS moved the time of the last activity";
}

TEST(HealthEndpoint, GetMovesTheLastActivity) {
  LoopbackStudio server;
  studio& record = server.record();
  server.advanceClock(kIdleLimitWithoutTab - 1s);
  const std::string r = exchange(server.port(), "GET", "/_tamsok/health");
  ASSERT_TRUE(r.ends_with("\r\n\r\nTamso-K Mac studio v1")) << r;
  // The full limit has now passed since the start, but only one second since the GET, so the
  // record is not idle.
  server.advanceClock(1s);
  EXPECT_FALSE(record.idle());
  // Brings the clock to 100 ms short of the limit counted from the GET; the 200 ms after that
  // carry it 100 ms past.
  server.advanceClock(kIdleLimitWithoutTab - 1s - 100ms);
  EXPECT_FALSE(record.idle());
  server.advanceClock(200ms);
  EXPECT_TRUE(record.idle());
}

TEST(HealthEndpoint, EveryFormIsRefusedWhileEnding) {
  LoopbackStudio server;
  studio& record = server.record();
  server.advanceClock(kIdleLimitWithoutTab);
  // The requests below depend on this answer: they are sent once the record has found itself idle,
  // and are refused as ending.
  ASSERT_TRUE(record.idle());

  for (const char* method : {"OPTIONS", "GET", "HEAD"}) {
    const std::string r = exchange(server.port(), method, "/_tamsok/health");
    EXPECT_EQ(r.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0U) << method << "\n" << r;
    EXPECT_TRUE(r.ends_with(std::string_view(method) == "HEAD" ? "\r\n\r\n" : "\r\n\r\nClosing\n")) << method << "\n"
                                                                                                    << r;
    EXPECT_TRUE(hasLine(r, "Content-Type: text/plain; charset=utf-8")) << method;
    EXPECT_TRUE(hasLine(r, "X-Content-Type-Options: nosniff")) << method;
    // The length of "Closing" and its newline. HEAD announces it too, though its body is empty.
    EXPECT_TRUE(hasLine(r, "Content-Length: 8")) << method;
    for (const char* absent : {"Cache-Control", "X-Tamsok-Version", "Content-Security-Policy", "Referrer-Policy"})
      EXPECT_FALSE(hasField(r, absent)) << method << ": " << absent;
  }
  // A new tab is refused the same way and never counted.
  const std::string tab = exchange(server.port(), "GET", "/_tamsok/tab");
  EXPECT_TRUE(tab.ends_with("\r\n\r\nClosing\n")) << tab;
  EXPECT_EQ(record.activeCount(), 0);
  EXPECT_FALSE(record.tabSeen());
}

// The count a launcher watches to learn that the browser it opened has loaded the studio:
// every health form carries it, and only a GET of the start document, by either name, moves it.
TEST(HealthEndpoint, StartPagesHeaderCountsTheStartDocumentsServedToAGet) {
  LoopbackStudio server;
  // Returns the field's value as text, or "absent" when the field is missing or turns up only
  // after the blank line that ends the headers.
  const auto count = [&](const char* method) {
    const std::string r = exchange(server.port(), method, "/_tamsok/health");
    const std::string field = "\r\nX-Tamsok-Start-Pages: ";
    const size_t at = r.find(field);
    if (at == std::string::npos || at > r.find("\r\n\r\n")) return std::string("absent");
    return r.substr(at + field.size(), r.find("\r\n", at + field.size()) - at - field.size());
  };
  for (const char* method : {"GET", "HEAD", "OPTIONS"}) EXPECT_EQ(count(method), "0") << method;
  const struct {
    const char* method;
    const char* target;
    const char* after;
  } steps[] = {
      {"GET", "/", "1"},
      {"HEAD", "/", "1"},
      {"GET", "/index.html", "2"},
      {"HEAD", "/index.html", "2"},
      {"GET", "/_tamsok/tab.js", "2"},
      {"GET", "/missing.html", "2"},
      {"GET", "/", "3"},
  };
  // The steps share one server, so the expected values are running totals: a HEAD, another script
  // or a missing page leaves the number where the last counted GET put it. The GETs of the health
  // path made in between must not move it either.
  for (const auto& step : steps) {
    (void)exchange(server.port(), step.method, step.target);
    for (const char* method : {"GET", "OPTIONS"})
      EXPECT_EQ(count(method), step.after) << step.method << " " << step.target;
  }
}

}  // namespace
}  // namespace tamsok::studio_server
