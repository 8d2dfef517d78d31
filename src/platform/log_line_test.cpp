#include "platform/log_line.hpp"

#include <gtest/gtest.h>

namespace tamsok::platform {
namespace {

TEST(LogLine, FormatsLocalTimeAndEndsWithOneLineFeed) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 5;
  t.tm_hour = 7;
  t.tm_min = 3;
  t.tm_sec = 9;
  EXPECT_EQ(formatLogLine(t, "missing studio document head"), "2026/01/05 07:03:09 missing studio document head\n");
  EXPECT_EQ(formatLogLine(t, "ends with a line feed\n"), "2026/01/05 07:03:09 ends with a line feed\n");
  EXPECT_EQ(formatLogLine(t, "two\nlines"), "2026/01/05 07:03:09 two\nlines\n");
}

}  // namespace
}  // namespace tamsok::platform
