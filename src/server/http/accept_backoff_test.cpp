// The accept loop's pauses, and which failed accepts begin a shortage worth a log line.
#include "http/accept_backoff.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace tamsok::http {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAreArray;
using Clock = AcceptBackoff::Clock;

TEST(AcceptBackoff, PausesDoubleUpToASecondAndStartShortAgainAfterAnAccept) {
  AcceptBackoff backoff;
  const Clock::time_point t0;
  std::vector<std::chrono::milliseconds> pauses;
  for (int i = 0; i < 10; ++i) pauses.push_back(backoff.failed(t0 + i * 1ms).pause);
  EXPECT_THAT(pauses, ElementsAreArray<std::chrono::milliseconds>(
                          {5ms, 10ms, 20ms, 40ms, 80ms, 160ms, 320ms, 640ms, 1000ms, 1000ms}));
  backoff.accepted();
  EXPECT_EQ(backoff.failed(t0 + 20ms).pause, 5ms);
}

TEST(AcceptBackoff, EachShortageBeginsOnceHoweverLongItLasts) {
  // A time (from the start) at which an accept failed, or at which one went through.
  struct Event {
    Clock::duration at;
    bool failed = true;
  };
  struct Case {
    const char* name;
    std::vector<Event> events;
    std::vector<bool> begins;  // for each failure
  };
  std::vector<Event> minute;
  for (int s = 0; s <= 60; ++s) minute.push_back({s * 1s});
  std::vector<bool> onlyFirst(minute.size(), false);
  onlyFirst.front() = true;
  const Case cases[] = {
      {"a minute of retries a second apart", minute, onlyFirst},
      {"accepts between the failures do not end it",
       {{0s}, {100ms, false}, {3s}, {3s + 1ms, false}, {7s}},
       {true, false, false}},
      {"a failure just inside the quiet after the last", {{0s}, {AcceptBackoff::kQuiet - 1ms}}, {true, false}},
      {"a failure after a quiet spell begins another", {{0s}, {1s}, {1s + AcceptBackoff::kQuiet}}, {true, false, true}},
      {"however many accepts went through meanwhile",
       {{0s}, {1s, false}, {2s, false}, {AcceptBackoff::kQuiet + 1s}},
       {true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AcceptBackoff backoff;
    std::vector<bool> begins;
    for (const Event& e : c.events) {
      if (e.failed)
        begins.push_back(backoff.failed(Clock::time_point() + e.at).beginsShortage);
      else
        backoff.accepted();
    }
    EXPECT_EQ(begins, c.begins);
  }
}

}  // namespace
}  // namespace tamsok::http
