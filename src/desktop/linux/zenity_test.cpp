// What a zenity progress window is given as its text: zenity reads C escapes in it, even with
// --no-markup, so the message is written for that (the window itself: desktop_test.cpp).
#include "desktop/linux/zenity.hpp"

#include <gtest/gtest.h>

namespace tamsok::desktop {
namespace {

TEST(ZenityProgressText, ComesBackAsTheMessageOnceZenityReadsItsEscapes) {
  struct Case {
    std::string_view message, text;
  };
  const Case cases[] = {
      {"", ""},
      {"탭을 모두 닫아 주세요.", "탭을 모두 닫아 주세요."},
      {"C:\\new \\\\ \\101", "C:\\\\new \\\\\\\\ \\\\101"},  // "\n", "\\" and an octal escape, kept
      {"first\nsecond\n", "first\\nsecond\\n"},              // a line break would end a "#" line
      {"a\rb\x1B[2Jc", "a\\\\x0Db\\\\x1B[2Jc"},              // other control bytes shown, as everywhere
      {"/home/\xE9t\xE9", "/home/\\\\xE9t\\\\xE9"},          // escaped bytes keep their backslash
      {"<b>T  two</b> &amp;", "<b>T  two</b> &amp;"},        // no markup: shown as it is
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zenityProgressText(c.message), c.text) << c.message;
    EXPECT_EQ(zenityProgressLine(c.message), "#" + std::string(c.text) + "\n") << c.message;
  }
}

}  // namespace
}  // namespace tamsok::desktop
