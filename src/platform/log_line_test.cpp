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
  EXPECT_EQ(formatLogLine(t, ""), "2026/01/05 07:03:09 \n");
}

// What a message quotes from outside (a tool's complaint, a folder's name) stays on the one
// line and never reaches the terminal as a control sequence.
TEST(LogLine, ShowsControlBytesAndBytesThatAreNotUtf8AsEscapes) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view message, logged;
  };
  const Case cases[] = {
      {"two\nlines", "two\\x0Alines"},
      {"two\n\n", "two\\x0A"},  // only the closing line feed is the line's
      {"a\r\nb", "a\\x0D\\x0Ab"},
      {"zenity: \x1B]0;owned\x07\x1B[2Jgone", "zenity: \\x1B]0;owned\\x07\\x1B[2Jgone"},
      {"cut\0short"sv, "cut\\x00short"},
      {"tab\there", "tab\\x09here"},
      {"del\x7F", "del\\x7F"},
      {"csi\xC2\x9B"
       "2J",
       "csi\\xC2\\x9B2J"},
      {"/home/kim/설치 위치/Tamso-K.app", "/home/kim/설치 위치/Tamso-K.app"},
      {"/home/\xE9t\xE9", "/home/\\xE9t\\xE9"},
  };
  const std::tm t{};
  for (const auto& c : cases) {
    const std::string line = formatLogLine(t, c.message);
    EXPECT_EQ(line.substr(20), std::string(c.logged) + "\n") << c.message;
  }
}

}  // namespace
}  // namespace tamsok::platform
