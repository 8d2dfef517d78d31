#include "platform/random.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include <gtest/gtest.h>

#include "support/result_matchers.hpp"

namespace tamsok::platform {
namespace {

using test_support::IsOk;

// 64 bytes left as they were, or the same twice, would come by chance once in 2^512 draws: a
// generator that fills nothing, or only part of a long buffer, is what this catches.
TEST(Random, FillsEveryByteWithFreshBytes) {
  for (const std::size_t size : {std::size_t{64}, std::size_t{1} << 20}) {
    SCOPED_TRACE(size);
    std::vector<std::byte> first(size), second(size);
    ASSERT_THAT(fillRandom(first), IsOk());
    ASSERT_THAT(fillRandom(second), IsOk());
    const std::vector<std::byte> zeros(64);
    EXPECT_FALSE(std::equal(zeros.begin(), zeros.end(), first.end() - 64)) << "the end was never filled";
    EXPECT_NE(first, second);
  }
}

}  // namespace
}  // namespace tamsok::platform
