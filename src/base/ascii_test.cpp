#include "base/ascii.hpp"

#include <gtest/gtest.h>

namespace tamsok {
namespace {

TEST(AsciiCase, ChangesOnlyTheAsciiLetters) {
  struct Case {
    std::string_view in, lowered;
  };
  const Case cases[] = {
      {"Content-Type", "content-type"},
      {"AZaz", "azaz"},
      {"TEXT/HTML; Charset=UTF-8", "text/html; charset=utf-8"},
      {"@[`{", "@[`{"},                            // the neighbours of A-Z and a-z stay
      {"\xC3\x89T\xC3\x89", "\xC3\x89t\xC3\x89"},  // É is not ASCII: its bytes stay
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(asciiLowered(c.in), c.lowered) << c.in;
    EXPECT_TRUE(equalsIgnoringAsciiCase(c.in, c.lowered)) << c.in;
  }
  EXPECT_EQ(asciiUpper('a'), 'A');
  EXPECT_EQ(asciiUpper('z'), 'Z');
  EXPECT_EQ(asciiUpper('{'), '{');
  EXPECT_EQ(asciiUpper('`'), '`');
}

TEST(AsciiCase, EqualityNeedsTheSameLengthAndTheSameLettersBeyondCase) {
  EXPECT_TRUE(equalsIgnoringAsciiCase("UTF-8", "utf-8"));
  EXPECT_FALSE(equalsIgnoringAsciiCase("utf-8", "utf-8 "));
  EXPECT_FALSE(equalsIgnoringAsciiCase("utf_8", "utf-8"));
  // '@' and '`' are 'A' - 1 and 'a' - 1, '[' and '{' follow 'Z' and 'z': none is a letter.
  EXPECT_FALSE(equalsIgnoringAsciiCase("@", "`"));
  EXPECT_FALSE(equalsIgnoringAsciiCase("[", "{"));
  EXPECT_FALSE(equalsIgnoringAsciiCase("\xC3\x89", "\xC3\xA9"));  // É and é differ outside ASCII
}

}  // namespace
}  // namespace tamsok
