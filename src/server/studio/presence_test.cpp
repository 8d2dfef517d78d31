// The presence stream on the real server in this process: counting, the short idle limit,
// ending as soon as the client leaves, and what many or stalled clients leave behind.
#include <gtest/gtest.h>

#include <atomic>

#include "async/asio.hpp"
#include "async/tokens.hpp"
#include "support/descriptors.hpp"
#include "support/eventually.hpp"
#include "support/loopback_studio.hpp"
#include "support/raw_http.hpp"

namespace tamsok::studio_server {
namespace {

using namespace std::chrono_literals;
using test_support::eventually;
using test_support::exchange;
using test_support::LoopbackStudio;
using test_support::openDescriptorCount;
using test_support::RawHttpClient;
using test_support::requestText;

constexpr std::string_view kOpened = "\r\n\r\n8\r\n: open\n\n\r\n";

TEST(PresenceStream, CountsWhileOpenAndStartsTheShortLimitWhenItEnds) {
  LoopbackStudio server;
  studio& record = server.record();

  // Neither a HEAD nor a refused request is a tab.
  EXPECT_NE(exchange(server.port(), "HEAD", "/_tamsok/tab").find("HTTP/1.1 200 OK\r\n"), std::string::npos);
  EXPECT_NE(exchange(server.port(), "GET", "/_tamsok/tab", "Origin: http://evil.example\r\n").find(" 403 "),
            std::string::npos);
  EXPECT_FALSE(record.tabSeen());
  EXPECT_EQ(record.activeCount(), 0);

  RawHttpClient tab(server.port());
  ASSERT_TRUE(tab.send(requestText("GET", "/_tamsok/tab")));
  ASSERT_TRUE(tab.readUntil(kOpened));
  EXPECT_TRUE(record.tabSeen());  // set before the first byte went out
  EXPECT_EQ(record.activeCount(), 1);
  server.advanceClock(24h);
  EXPECT_FALSE(record.idle()) << "an open tab keeps the server up";

  tab.close();
  ASSERT_TRUE(eventually([&] { return record.activeCount() == 0; }, 2s))
      << "the stream must end when the client leaves, not at its next comment";
  server.advanceClock(kIdleLimitAfterTab - 100ms);
  EXPECT_FALSE(record.idle());
  server.advanceClock(200ms);
  EXPECT_TRUE(record.idle());
}

TEST(PresenceStream, EndsAtOnceAndExactlyOnceHoweverTheClientLeaves) {
  LoopbackStudio server;
  studio& record = server.record();
  for (const bool abortive : {false, true}) {
    RawHttpClient tab(server.port());
    ASSERT_TRUE(tab.send(requestText("GET", "/_tamsok/tab")));
    ASSERT_TRUE(tab.readUntil(kOpened));
    ASSERT_EQ(record.activeCount(), 1);
    abortive ? tab.reset() : tab.close();
    EXPECT_TRUE(eventually([&] { return record.activeCount() == 0; }, 2s)) << "abortive " << abortive;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(record.activeCount(), 0) << "finished more than once; abortive " << abortive;
  }
}

TEST(PresenceStream, TenThousandStreamsOpenedAndClosedLeaveNothingBehind) {
  LoopbackStudio server;
  studio& record = server.record();
  const std::string stream = requestText("GET", "/_tamsok/tab", "Origin: http://127.0.0.1:39147\r\n");
  // The baseline is taken once the server has served a stream and let it go, so that what
  // its threads open while they start up is not counted in it.
  {
    RawHttpClient warmUp(server.port());
    ASSERT_TRUE(warmUp.send(stream));
    ASSERT_TRUE(warmUp.readUntil(kOpened)) << warmUp.received();
  }
  ASSERT_TRUE(eventually([&] { return record.activeCount() == 0; })) << record.activeCount();
  const int descriptorsBefore = openDescriptorCount();
  ASSERT_GT(descriptorsBefore, 0);

  constexpr int kStreams = 10000;
  constexpr int kAtOnce = 8;
  for (int opened = 0; opened < kStreams; opened += kAtOnce) {
    std::vector<RawHttpClient> tabs;
    for (int i = 0; i < kAtOnce; ++i) {
      tabs.emplace_back(server.port());
      ASSERT_TRUE(tabs.back().send(stream)) << "stream " << opened + i;
    }
    for (auto& tab : tabs) ASSERT_TRUE(tab.readUntil(kOpened)) << "stream near " << opened << ": " << tab.received();
    if (opened == 0) {
      EXPECT_EQ(record.activeCount(), kAtOnce);
    }
    // Browsers close politely; killed ones reset.
    for (size_t i = 0; i < tabs.size(); ++i) (i + opened / kAtOnce) % 2 ? tabs[i].reset() : tabs[i].close();
  }

  EXPECT_TRUE(eventually([&] { return record.activeCount() == 0; })) << record.activeCount() << " still counted";
  // A leak would keep descriptors per stream; fewer than before is something else closing.
  EXPECT_TRUE(eventually([&] { return openDescriptorCount() <= descriptorsBefore; }))
      << openDescriptorCount() << " descriptors open, " << descriptorsBefore << " before";
  EXPECT_EQ(record.activeCount(), 0);
}

// One thread runs everything here, so any blocking wait would stall it all: the watchdog's
// question, other clients, new streams.
TEST(PresenceStream, ClientsThatStopReadingBlockNobody) {
  // A start document far larger than any socket buffer, to fill one.
  LoopbackStudio server(1, "<html><head></head>" + std::string(32 << 20, 'x') + "</html>");
  studio& record = server.record();

  // A tab that never reads its stream, and a client that asked for the big document (and
  // a stream after it) and never reads: the server is left writing into a full buffer.
  RawHttpClient quietTab(server.port(), 1024);
  ASSERT_TRUE(quietTab.send(requestText("GET", "/_tamsok/tab")));
  RawHttpClient stuck(server.port(), 1024);
  ASSERT_TRUE(stuck.send(requestText("GET", "/") + requestText("GET", "/_tamsok/tab")));
  ASSERT_TRUE(eventually([&] { return record.activeCount() == 2; }, 2s)) << record.activeCount();

  // The watchdog's tick, on the same thread as every connection.
  std::atomic<int> ticks{0};
  std::atomic<bool> everIdle{false};
  asio::co_spawn(
      server.io(),
      [&]() -> asio::awaitable<void> {
        asio::steady_timer ticker(server.io());
        for (int i = 0; i < 20; ++i) {
          ticker.expires_after(50ms);
          co_await ticker.async_wait(kAsTuple);
          if (record.idle()) everIdle = true;
          ++ticks;
        }
      },
      asio::detached);

  for (int i = 0; i < 20; ++i) {
    const std::string health = exchange(server.port(), "GET", "/_tamsok/health");
    ASSERT_NE(health.find("\r\n\r\nTamso-K Mac studio v1"), std::string::npos) << health;
  }
  RawHttpClient otherTab(server.port());
  ASSERT_TRUE(otherTab.send(requestText("GET", "/_tamsok/tab")));
  EXPECT_TRUE(otherTab.readUntil(kOpened));

  EXPECT_TRUE(eventually([&] { return ticks == 20; }, 5s)) << ticks << " ticks";
  EXPECT_FALSE(everIdle);
  EXPECT_EQ(record.activeCount(), 3);

  stuck.reset();
  quietTab.reset();
  otherTab.close();
  EXPECT_TRUE(eventually([&] { return record.activeCount() == 0; }, 2s)) << record.activeCount();
}

}  // namespace
}  // namespace tamsok::studio_server
