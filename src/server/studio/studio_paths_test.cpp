#include "studio/studio_paths.hpp"

#include <gtest/gtest.h>

namespace tamsok::studio_server {
namespace {

TEST(StudioFilePath, Table) {
  const struct {
    std::string_view path;
    bool valid;
  } cases[] = {
      {"index.html", true},
      {"assets/app.js", true},
      {".", true},  // reaches the file check, which refuses it as a directory
      {"a/b/c.txt", true},
      {"한글.png", true},
      {"", false},
      {"/index.html", false},  // the request path began with "//"
      {"assets/", false},
      {"a//b", false},
      {"./index.html", false},
      {"a/../index.html", false},
      {"a/.", false},
      {"..", false},
      {"a\\b", false},
      {"c:x", false},
      {std::string_view("a\0b", 3), false},
      {"\xff.txt", false},
      {"\xc0\xaf", false},          // overlong "/"
      {"\xed\xa0\x80", false},      // surrogate
      {"\xe2\x82", false},          // truncated
      {"\xf4\x90\x80\x80", false},  // past U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(isValidStudioFilePath(c.path), c.valid) << c.path;
}

}  // namespace
}  // namespace tamsok::studio_server
