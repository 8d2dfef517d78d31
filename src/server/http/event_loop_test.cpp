// An event loop built short of descriptors: every one it needs or an error, never a loop
// that goes on without its timer.
#include "http/event_loop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/descriptors.hpp"
#include "support/result_matchers.hpp"

namespace tamsok::http {
namespace {

using test_support::HasError;
using test_support::HasErrorCause;
using test_support::IsOk;

TEST(BuildEventLoop, GetsEveryDescriptorOrFailsWithTheShortage) {
  if (test_support::kSanitizerNeedsDescriptors) GTEST_SKIP() << test_support::kSanitizerNeedsDescriptorsReason;
  // The wake-up comes first, then the loop, then the timer: with two free only the timer is
  // missing, which Asio would let pass.
  const int before = test_support::openDescriptorCount();
  for (int free = 0; free <= static_cast<int>(kEventLoopDescriptors); ++free) {
    SCOPED_TRACE(std::to_string(free) + " free");
    asio::io_context io(1);
    std::optional<Status> built;
    {
      const test_support::DescriptorShortage shortage(free);
      ASSERT_TRUE(shortage.applied());
      built.emplace(buildEventLoop(io, "serve: event loop"));
    }
    if (free == static_cast<int>(kEventLoopDescriptors)) {
      EXPECT_THAT(*built, IsOk());
      EXPECT_EQ(test_support::openDescriptorCount(), before + free) << "the loop holds all of them";
      continue;
    }
    EXPECT_THAT(*built, HasErrorCause(std::errc::too_many_files_open));
    EXPECT_THAT(*built, HasError("serve: event loop: Too many open files"));
  }
  EXPECT_EQ(test_support::openDescriptorCount(), before) << "a descriptor was left open";
}

TEST(BuildEventLoop, ALoopBuiltBeforeNeedsNoMore) {
  if (test_support::kSanitizerNeedsDescriptors) GTEST_SKIP() << test_support::kSanitizerNeedsDescriptorsReason;
  asio::io_context io(1);
  ASSERT_THAT(buildEventLoop(io, "first"), IsOk());
  const test_support::DescriptorShortage shortage(0);
  ASSERT_TRUE(shortage.applied());
  EXPECT_THAT(buildEventLoop(io, "again"), IsOk());
}

}  // namespace
}  // namespace tamsok::http
