/*
 * Runs one table of text pairs through both conversions, then checks that damaged input keeps its
 * neighbours around a U+FFFD.
 */
#include "platform/wide_text.hpp"

#include <gtest/gtest.h>

namespace tamsok::platform {
namespace {

TEST(WideText, KoreanAndAstralTextsGoThereAndBack) {
  struct Case {
    std::string utf8;
    std::wstring utf16;
  };
  // The explicit length 3 keeps the text past its NUL.
  const Case cases[] = {
      {"", L""},
      {"Tamso-K", L"Tamso-K"},
      {"탐소크 업데이트", L"\uD0D0\uC18C\uD06C \uC5C5\uB370\uC774\uD2B8"},
      {"\xF0\x9F\x98\x80", L"\xD83D\xDE00"},  // U+1F600: a surrogate pair
      {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(widened(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(narrowed(c.utf16), c.utf8) << c.utf8;
  }
}

TEST(WideText, WhatIsNotUnicodeBecomesTheReplacementCharacter) {
  // The literal is split because a hex escape would take the b as another digit.
  EXPECT_EQ(widened("a\xFF"
                    "b"),
            L"a\uFFFDb");
  EXPECT_EQ(narrowed(std::wstring(L"a") + wchar_t(0xD800) + L"b"),
            "a\xEF\xBF\xBD"
            "b");
}

}  // namespace
}  // namespace tamsok::platform
