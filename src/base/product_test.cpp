// The derived spellings are the exact texts that go on the wire and into the browser.
#include "base/product.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace tamsok {
namespace {

TEST(ProductTest, DerivedTextsAreTheWireTexts) {
  const struct {
    std::string_view derived;
    std::string_view expected;
  } cases[] = {
      {kBundleName, "Tamso-K.app"},
      {kStudioPortText, "39147"},
      {kStudioAddress, "127.0.0.1:39147"},
      {kStudioOrigin, "http://127.0.0.1:39147"},
      {kStartURL, "http://127.0.0.1:39147/"},
      {kHealthURL, "http://127.0.0.1:39147/_tamsok/health"},
      {kPresenceTag, "<script defer src=\"./_tamsok/tab.js\"></script>\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.derived, c.expected);
    // Static storage with a terminating NUL right after the view, so .data() is a C string.
    EXPECT_EQ(c.derived.data()[c.derived.size()], '\0') << c.expected;
  }
}

TEST(ProductTest, DecimalSpellsEdgeNumbers) {
  EXPECT_EQ(detail::Decimal<0>::kValue, "0");
  EXPECT_EQ(detail::Decimal<9>::kValue, "9");
  EXPECT_EQ(detail::Decimal<10>::kValue, "10");
  EXPECT_EQ(detail::Decimal<65535>::kValue, "65535");
  EXPECT_EQ(detail::Decimal<18446744073709551615u>::kValue, "18446744073709551615");
}

}  // namespace
}  // namespace tamsok
