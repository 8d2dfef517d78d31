// What is free under the descriptor limit: the numbers the next descriptors take, and no
// more of them than the soft limit leaves.
#include "platform/descriptor_limit.hpp"

#include <fcntl.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/unique_fd.hpp"
#include "support/descriptors.hpp"

namespace tamsok::platform {
namespace {

using ::testing::Contains;

UniqueFd openNull() { return UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)); }

TEST(LowestFreeDescriptors, AreTheNumbersTheNextDescriptorsTake) {
  // A hole between open descriptors is free too.
  UniqueFd below = openNull();
  UniqueFd hole = openNull();
  UniqueFd above = openNull();
  ASSERT_TRUE(below.valid() && hole.valid() && above.valid());
  const int holeNumber = hole.get();
  hole.reset();
  EXPECT_TRUE(descriptorOpen(below.get()));
  EXPECT_FALSE(descriptorOpen(holeNumber));

  const std::vector<int> free = lowestFreeDescriptors(3);
  ASSERT_EQ(free.size(), 3U);
  EXPECT_THAT(free, Contains(holeNumber));
  std::vector<UniqueFd> next;
  for (const int expected : free) {
    next.push_back(openNull());
    EXPECT_EQ(next.back().get(), expected);
    EXPECT_TRUE(descriptorOpen(expected));
  }
}

TEST(LowestFreeDescriptors, AreNoMoreThanTheSoftLimitLeaves) {
  if (test_support::kSanitizerNeedsDescriptors) GTEST_SKIP() << test_support::kSanitizerNeedsDescriptorsReason;
  for (int left = 0; left <= 3; ++left) {
    SCOPED_TRACE(std::to_string(left) + " free");
    std::vector<int> free;
    {
      const test_support::DescriptorShortage shortage(left);
      ASSERT_TRUE(shortage.applied());
      free = lowestFreeDescriptors(5);
    }
    EXPECT_EQ(free.size(), static_cast<std::size_t>(left));
  }
  EXPECT_EQ(lowestFreeDescriptors(0).size(), 0U);
}

}  // namespace
}  // namespace tamsok::platform
