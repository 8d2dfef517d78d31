// The watchdog on a real io_context with a short period: it shuts down once idle, and a
// tick that throws (of any type) ends it with an error instead of leaving the server
// running without one.
#include "studio/watchdog.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "async/asio.hpp"

namespace tamsok::studio_server {
namespace {

using namespace std::chrono_literals;

struct Outcome {
  int ticks = 0;
  bool shutDown = false;
  std::optional<Error> failure;
};

// Runs a watchdog whose idle test is `idle` until the io_context has no more work.
template <class Idle>
Outcome runWatchdog(Idle idle) {
  asio::io_context io;
  Outcome out;
  Watchdog watchdog(
      io,
      [&] {
        ++out.ticks;
        return idle(out.ticks);
      },
      [&] { out.shutDown = true; }, 1ms);
  watchdog.start([&](Error e) { out.failure = std::move(e); });
  io.run();
  return out;
}

TEST(Watchdog, ShutsDownAtTheFirstIdleTick) {
  const Outcome out = runWatchdog([](int tick) { return tick == 3; });
  EXPECT_EQ(out.ticks, 3);
  EXPECT_TRUE(out.shutDown);
  EXPECT_FALSE(out.failure);
}

TEST(Watchdog, ATickThatThrowsEndsItWithAnError) {
  const Outcome standard = runWatchdog([](int) -> bool { throw std::runtime_error("clock failed"); });
  ASSERT_TRUE(standard.failure);
  EXPECT_EQ(standard.failure->message, "watchdog: clock failed");
  EXPECT_FALSE(standard.shutDown);

  const Outcome other = runWatchdog([](int) -> bool { throw 42; });
  ASSERT_TRUE(other.failure);
  EXPECT_EQ(other.failure->message, "watchdog: unknown exception");
}

TEST(Watchdog, StopEndsItWithoutAnotherTick) {
  asio::io_context io;
  int ticks = 0;
  Watchdog watchdog(
      io, [&] { return ++ticks, false; }, [] {}, 1h);
  watchdog.start([](const Error&) {});
  watchdog.stop();
  io.run();  // returns only once the watchdog has ended
  EXPECT_EQ(ticks, 0);
}

}  // namespace
}  // namespace tamsok::studio_server
