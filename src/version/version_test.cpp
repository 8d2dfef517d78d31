// Version texts: every accepted and refused form, and the order between texts.
#include "version/version.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace tamsok {
namespace {

constexpr std::int64_t kMaxPiece = INT64_MAX;

struct ValidCase {
  std::string_view text;
  std::array<std::int64_t, 3> numbers;
};

TEST(ParseVersion, AcceptsCanonicalTexts) {
  const ValidCase cases[] = {
      {"1.8.2", {1, 8, 2}},
      {"0.0.0", {0, 0, 0}},
      {"10.0.12", {10, 0, 12}},
      {"1.10.0", {1, 10, 0}},
      {"9223372036854775807.0.0", {kMaxPiece, 0, 0}},
      {"0.9223372036854775807.9223372036854775807", {0, kMaxPiece, kMaxPiece}},
  };
  for (const auto& c : cases) {
    const ParsedVersion parsed = parseVersion(c.text);
    EXPECT_TRUE(parsed.ok) << c.text;
    EXPECT_EQ(parsed.numbers, c.numbers) << c.text;
  }
}

TEST(ParseVersion, RefusesEverythingElse) {
  const std::string_view cases[] = {
      "1.8",      // two pieces
      "1.8.2.0",  // four pieces
      "",         // one empty piece
      "1..2",     // an empty piece
      "1.8.2.",   // a fourth, empty piece
      ".8.2",     // an empty first piece
      "01.8.2",   // leading zeros
      "1.08.2",
      "1.8.00",
      "+1.8.2",  // a plus sign
      "1.+8.2",
      "-0.1.2",  // a minus sign, although the value is 0
      "1.-1.2",  // a negative number
      " 1.8.2",  // white space
      "1.8.2 ",
      "1.8.2\n",
      "1. 8.2",
      "1.8.x",  // characters other than digits
      "1_0.8.2",
      "v1.8.2",
      "0x1.8.2",
      "1.8.\xd9\xa2",             // ARABIC-INDIC DIGIT TWO
      "9223372036854775808.0.0",  // 2^63
      "0.0.9223372036854775808",
      "18446744073709551617.0.0",  // 2^64 + 1 must not wrap around to 1
      "99999999999999999999999.0.0",
  };
  for (std::string_view text : cases) {
    EXPECT_FALSE(parseVersion(text).ok) << '"' << text << '"';
  }
}

TEST(OlderThan, OrdersNumericallyAndOnlyValidTexts) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool older;
  };
  const Case cases[] = {
      {"1.5.0", "1.8.2", true},   {"1.8.2", "1.8.2", false},
      {"1.8.2", "1.5.0", false},  {"1.9.9", "1.10.0", true},
      {"1.10.0", "1.9.9", false}, {"1.99.99", "2.0.0", true},
      {"1.8.1", "1.8.2", true},   {"0.0.0", "9223372036854775807.0.0", true},
      {"1.8", "1.8.2", false},    {"1.8.2", "1.8", false},
      {"1.8.2", "", false},       {"", "1.8.2", false},
      {"01.8.2", "2.0.0", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(olderThan(c.a, c.b), c.older) << '"' << c.a << "\" < \"" << c.b << '"';
  }
}

}  // namespace
}  // namespace tamsok
