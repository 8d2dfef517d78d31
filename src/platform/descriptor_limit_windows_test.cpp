// The C runtime's descriptors on Windows: the numbers the next opens take, and a table of a
// fixed size that the limit names truly. Wine's msvcrt keeps a table of the size of
// Windows' own.
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/descriptor_limit.hpp"
#include "platform/unique_fd.hpp"

namespace tamsok::platform {
namespace {

using ::testing::Contains;

UniqueFd openNull() { return UniqueFd(::_open("NUL", _O_RDONLY | _O_BINARY | _O_NOINHERIT)); }

TEST(LowestFreeDescriptors, AreTheNumbersTheNextDescriptorsTake) {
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

// The limit is the table's true size: filled, it takes no more, and nothing is free.
TEST(LowestFreeDescriptors, EndWhereTheTableOfDescriptorsEnds) {
  const std::uint64_t limit = raiseDescriptorLimit();
  ASSERT_GT(limit, 3U);
  std::vector<UniqueFd> held;
  for (std::uint64_t i = 0; i <= limit; ++i) {
    UniqueFd fd = openNull();
    if (!fd.valid()) break;
    held.push_back(std::move(fd));
  }
  EXPECT_THAT(errno, ::testing::AnyOf(EMFILE, ENFILE));  // Windows says EMFILE, Wine ENFILE
  ASSERT_FALSE(held.empty());
  EXPECT_EQ(static_cast<std::uint64_t>(held.back().get()), limit - 1);
  EXPECT_TRUE(lowestFreeDescriptors(2).empty());

  const int freed = held[held.size() / 2].get();
  held[held.size() / 2].reset();
  EXPECT_EQ(lowestFreeDescriptors(2), std::vector<int>{freed});
}

}  // namespace
}  // namespace tamsok::platform
