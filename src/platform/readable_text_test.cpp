#include "platform/readable_text.hpp"

#include <gtest/gtest.h>

namespace tamsok::platform {
namespace {

TEST(ReadableText, WritesBytesThatAreNotUtf8AsEscapes) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"/home/kim/Tamso-K.app", "/home/kim/Tamso-K.app"},
      {"/home/\xE9t\xE9/x", "/home/\\xE9t\\xE9/x"},            // Latin-1
      {"탐소크 \u3000\U0001F600", "탐소크 \u3000\U0001F600"},  // valid, up to four bytes
      {"\xC0\xAF", "\\xC0\\xAF"},                              // overlong "/"
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},                     // a surrogate
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},            // above U+10FFFF
      {"\xE3\x80", "\\xE3\\x80"},                              // cut off
      {"a\xFF\xFE"
       "b",
       "a\\xFF\\xFEb"},
      {"\x9B"
       "31m",
       "\\x9B31m"},  // a lone C1 byte is no UTF-8 either
      {"already \\x41 escaped", "already \\x41 escaped"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readableText(c.in), c.out) << c.in;
    EXPECT_EQ(readableText(c.in, LineBreaks::escaped), c.out) << c.in;
  }
}

// Where the two uses part: a dialog's text keeps its line feeds, the log line shows them.
TEST(ReadableText, WritesControlCharactersAsEscapesKeepingOnlyTheLineFeedsMeant) {
  struct Both {
    std::string_view in, kept, escaped;
  };
  using namespace std::string_view_literals;
  const Both cases[] = {
      {"\x1B[2J\x1B]0;title\x07", "\\x1B[2J\\x1B]0;title\\x07", "\\x1B[2J\\x1B]0;title\\x07"},  // ESC, BEL
      {"before\0after"sv, "before\\x00after", "before\\x00after"},                              // NUL
      {"a\rb", "a\\x0Db", "a\\x0Db"},                                                           // CR
      {"a\nb", "a\nb", "a\\x0Ab"},                                                              // LF
      {"a\tb", "a\\x09b", "a\\x09b"},                                                           // TAB
      {"a\x7F"
       "b",
       "a\\x7Fb", "a\\x7Fb"},  // DEL
      {"a\xC2\x9B"
       "31m",
       "a\\xC2\\x9B31m", "a\\xC2\\x9B31m"},                                // U+009B, C1 in UTF-8
      {"\xC2\x85", "\\xC2\\x85", "\\xC2\\x85"},                            // U+0085 (NEL)
      {"\xC2\xA0\xC2\xA9", "\xC2\xA0\xC2\xA9", "\xC2\xA0\xC2\xA9"},        // U+00A0, U+00A9: not C1
      {"폴더\n/home/김/앱", "폴더\n/home/김/앱", "폴더\\x0A/home/김/앱"},  // Korean untouched
      {"\x1F\x20\x7E", "\\x1F ~", "\\x1F ~"},                              // the edges of C0 and ASCII
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readableText(c.in), c.kept) << c.in;
    EXPECT_EQ(readableText(c.in, LineBreaks::escaped), c.escaped) << c.in;
  }
}

}  // namespace
}  // namespace tamsok::platform
