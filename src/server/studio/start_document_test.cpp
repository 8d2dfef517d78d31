#include "studio/start_document.hpp"

#include <gtest/gtest.h>

namespace tamsok::studio_server {
namespace {

TEST(StartDocument, TagGoesBeforeTheFirstMarkerOnly) {
  const struct {
    std::string_view in;
    std::optional<std::string_view> out;
  } cases[] = {
      {"<head></head><body>", "<head><script defer src=\"./_tamsok/tab.js\"></script>\n</head><body>"},
      {"a</head>b</head>", "a<script defer src=\"./_tamsok/tab.js\"></script>\n</head>b</head>"},
      {"x</head>", "x<script defer src=\"./_tamsok/tab.js\"></script>\n</head>"},
      {"<HEAD></HEAD>", std::nullopt},
      {"</Head>", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto page = injectPresenceTag(c.in);
    ASSERT_EQ(page.has_value(), c.out.has_value()) << c.in;
    if (page) {
      EXPECT_EQ(*page, *c.out);
      EXPECT_EQ(page->size(), c.in.size() + 47);
    }
  }
}

}  // namespace
}  // namespace tamsok::studio_server
