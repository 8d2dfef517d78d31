#include "studio/studio.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace tamsok::studio_server {
namespace {

using namespace std::chrono_literals;
using time_point = std::chrono::steady_clock::time_point;

class StudioRecordTest : public ::testing::Test {
 protected:
  StudioRecordTest()
      : root_(*platform::ConfinedDir::open("/")),
        record_(root_, {"page", std::nullopt}, types_, [this] { return now_; }) {}

  time_point now_{std::chrono::hours(1)};
  platform::ConfinedDir root_;
  content::ExtensionTable types_ = content::ExtensionTable::builtIn();
  studio record_;
};

TEST_F(StudioRecordTest, IdleLimitIsMeasuredFromStartWhenNothingEnded) {
  now_ += kIdleLimitWithoutTab - 1ns;
  EXPECT_FALSE(record_.idle());
  now_ += 1ns;
  EXPECT_TRUE(record_.idle());
  EXPECT_TRUE(record_.isEnding());
}

TEST_F(StudioRecordTest, RequestInFlightKeepsTheServerUp) {
  ASSERT_TRUE(record_.begin());
  now_ += 24h;
  EXPECT_FALSE(record_.idle());
  record_.finish();
  EXPECT_EQ(record_.activeCount(), 0);
  EXPECT_FALSE(record_.idle());  // finish moved `last` to now
  now_ += kIdleLimitWithoutTab;
  EXPECT_TRUE(record_.idle());
}

TEST_F(StudioRecordTest, TabShortensTheLimitForGood) {
  record_.markTabSeen();
  ASSERT_TRUE(record_.begin());
  record_.finish();
  now_ += kIdleLimitAfterTab - 1ns;
  EXPECT_FALSE(record_.idle());
  now_ += 1ns;
  EXPECT_TRUE(record_.idle());
}

TEST_F(StudioRecordTest, EndingIsStickyAndRefusesAdmission) {
  now_ += kIdleLimitWithoutTab;
  ASSERT_TRUE(record_.idle());
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(record_.begin());
  EXPECT_EQ(record_.activeCount(), 0);
  EXPECT_TRUE(record_.isEnding());
  EXPECT_TRUE(record_.idle());
}

TEST_F(StudioRecordTest, CountsOverlappingRequests) {
  ASSERT_TRUE(record_.begin());
  ASSERT_TRUE(record_.begin());
  EXPECT_EQ(record_.activeCount(), 2);
  record_.finish();
  now_ += 1h;
  EXPECT_FALSE(record_.idle());
  record_.finish();
  EXPECT_EQ(record_.activeCount(), 0);
}

}  // namespace
}  // namespace tamsok::studio_server
