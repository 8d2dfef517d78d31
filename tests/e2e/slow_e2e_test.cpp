// The tests that wait on the server's and the launcher's long clocks (minutes each). They
// are a binary of their own, registered with the label "slow".
#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include "launch_fixture.hpp"

namespace tamsok::e2e {
namespace {

// The watchdog stops a server that never saw a request 120 to 125 s after start.
TEST(WatchdogSlow, UntouchedServerStopsAfterTwoMinutes) {
  TempBundle bundle;
  Process server(bundle.executable(), {"--serve"});
  ASSERT_TRUE(waitForListener(5s));
  ExitOutcome outcome = server.waitExit(130s);
  ASSERT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 0);
  const double seconds = std::chrono::duration<double>(outcome.after).count();
  std::printf("untouched server stopped after %.2f s\n", seconds);
  EXPECT_GE(seconds, 120.0);
  EXPECT_LE(seconds, 125.5);
  EXPECT_EQ(server.standardError(), "");
}

TEST_F(LaunchModeTest, SlowOlderServerThatStaysPast180sEndsTheHandOver) {
  PortStandIn older({studioAt("1.5.0")});
  ExitOutcome end = launch(200s);
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.status, 1);
  EXPECT_GE(end.after, 180s);
  EXPECT_LT(end.after, 183s);
  expectFailureReported(kStillRunning);
  // A probe every 500 ms plus the probe's own time: at most 361, and on a busy machine a
  // good deal fewer, but never a probe-less wait.
  EXPECT_GE(older.count("OPTIONS"), 300);
  EXPECT_LE(older.count("OPTIONS"), 362);
  EXPECT_THAT(openTool_->calls(), IsEmpty());
  EXPECT_THAT(serveProcesses(bundle_.executable()), IsEmpty());
}

// Many streams share one keep-alive ticker per thread: every one of them, opened in groups
// that fall due in different ticks, still gets its second comment 25 s after its first.
TEST_F(PresenceTest, SlowEveryOneOfManyStreamsGetsItsCommentOnTime) {
  start();
  constexpr int kGroups = 3;
  constexpr int kPerGroup = 100;
  std::vector<std::unique_ptr<RawHttpClient>> tabs;
  // A stream's rhythm starts between the sending of its request and the reading of its first
  // comment; a busy test process may read that comment late, so both bounds are kept.
  std::vector<Clock::time_point> sent, firstRead;
  for (int group = 0; group < kGroups; ++group) {
    if (group > 0) std::this_thread::sleep_until(sent.front() + group * 700ms);  // spread over ticks
    const std::size_t from = tabs.size();
    for (int i = 0; i < kPerGroup; ++i) {
      tabs.push_back(std::make_unique<RawHttpClient>());
      ASSERT_TRUE(tabs.back()->open()) << "stream " << tabs.size();
      sent.push_back(Clock::now());
      ASSERT_TRUE(tabs.back()->send(requestText("GET", "/_tamsok/tab")));
    }
    for (std::size_t i = from; i < tabs.size(); ++i) {
      ASSERT_TRUE(tabs[i]->readUntil(": open\n\n", 5s)) << "stream " << i << ": " << tabs[i]->received();
      firstRead.push_back(Clock::now());
      tabs[i]->forget();
    }
  }
  // Arrival times are noted as the bytes are seen, never earlier than they came: nothing may
  // be seen before 25 s after the request was sent, and a busy test process notes late.
  std::vector<pollfd> waits;
  for (const auto& tab : tabs) waits.push_back({tab->fd(), POLLIN, 0});
  std::vector<std::optional<Clock::time_point>> second(tabs.size());
  std::size_t waiting = tabs.size();
  const auto giveUp = firstRead.back() + 30s;
  while (waiting > 0 && Clock::now() < giveUp) {
    if (::poll(waits.data(), waits.size(), 100) <= 0) continue;
    const auto now = Clock::now();
    for (std::size_t i = 0; i < waits.size(); ++i) {
      if (waits[i].fd < 0 || waits[i].revents == 0) continue;
      second[i] = now;
      waits[i].fd = -1;  // poll skips it from now on
      --waiting;
    }
  }
  const std::string comment = "8\r\n: open\n\n\r\n";
  double latest = 0;
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    ASSERT_TRUE(second[i].has_value()) << "stream " << i << " had no second comment";
    EXPECT_GE(*second[i] - sent[i], 25s) << "stream " << i << ": a second comment before 25 s";
    EXPECT_LE(*second[i] - firstRead[i], 26500ms) << "stream " << i << ": late";
    latest = std::max(latest, std::chrono::duration<double>(*second[i] - firstRead[i]).count());
    ASSERT_TRUE(tabs[i]->readUntil(comment, 2s)) << "stream " << i << ": " << tabs[i]->received();
    EXPECT_EQ(tabs[i]->received(), comment) << "stream " << i << ": only the comment";
  }
  std::printf("latest second comment %.2f s after the first was read\n", latest);
  for (auto& tab : tabs) tab->close();
}

}  // namespace
}  // namespace tamsok::e2e
