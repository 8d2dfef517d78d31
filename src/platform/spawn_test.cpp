#include "platform/spawn.hpp"

#include <signal.h>

#include <chrono>
#include <ostream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "support/eventually.hpp"
#include "support/result_matchers.hpp"

namespace tamsok::platform {

// How a failure shows a child's state. Beside the type, for argument-dependent lookup.
static void PrintTo(const ChildState& state, std::ostream* os) {
  if (state.ended()) {
    *os << "ended with wait status " << state.waitStatus();
  } else {
    *os << "still running";
  }
}

namespace {

using namespace std::chrono_literals;
using test_support::eventually;
using test_support::HasError;
using test_support::HasErrorCause;
using test_support::IsOk;
using test_support::IsOkAndHolds;
using ::testing::Property;

// A child of ours running the script with its streams on the null device; -1 if it could
// not start.
pid_t startChild(const std::string& script) {
  SpawnPlan plan;
  plan.nullStandardStreams();
  auto pid = plan.spawn({"/bin/sh", "-c", script});
  return pid ? *pid : -1;
}

TEST(Reap, AChildThatRunsIsStillRunningAtEveryLookAndAtTheDeadline) {
  const pid_t child = startChild("exec sleep 30");
  ASSERT_GT(child, 0);
  EXPECT_THAT(reapIfEnded(child), IsOkAndHolds(ChildState::stillRunning()));
  const auto deadline = std::chrono::steady_clock::now() + 20ms;
  EXPECT_THAT(reapBy(child, deadline), IsOkAndHolds(ChildState::stillRunning()));
  EXPECT_GE(std::chrono::steady_clock::now(), deadline) << "gave up before its deadline";

  ASSERT_EQ(::kill(child, SIGKILL), 0);
  const auto killed = reapBy(child, std::chrono::steady_clock::now() + 1h);
  ASSERT_THAT(killed, IsOkAndHolds(Property("ended", &ChildState::ended, true)));
  EXPECT_THAT(endOf(killed->waitStatus()), HasError("signal: killed"));
}

// Each end is collected with its wait status, as endOf reads it; once collected, the child
// is no longer ours to look at.
TEST(Reap, AnEndedChildIsCollectedOnceWithItsWaitStatus) {
  struct Case {
    std::string script;
    std::string error;  // empty: success
  };
  const Case cases[] = {
      {"exit 0", ""},
      {"exit 3", "exit status 3"},
      {"kill -TERM $$", "signal: terminated"},
  };
  for (const bool waiting : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.script + (waiting ? ", by a deadline" : ", at a look"));
      const pid_t child = startChild(c.script);
      ASSERT_GT(child, 0);
      Result<ChildState> ended = ChildState::stillRunning();
      if (waiting) {
        ended = reapBy(child, std::chrono::steady_clock::now() + 1h);
      } else {
        eventually([&] {
          ended = reapIfEnded(child);
          return !ended || ended->ended();
        });
      }
      ASSERT_THAT(ended, IsOkAndHolds(Property("ended", &ChildState::ended, true)));
      if (c.error.empty()) {
        EXPECT_THAT(endOf(ended->waitStatus()), IsOk());
      } else {
        EXPECT_THAT(endOf(ended->waitStatus()), HasError(c.error));
      }
      EXPECT_THAT(reapIfEnded(child), HasErrorCause(std::errc::no_child_process));
      EXPECT_THAT(reapBy(child, std::chrono::steady_clock::now() + 1h), HasErrorCause(std::errc::no_child_process));
    }
  }
}

}  // namespace
}  // namespace tamsok::platform
