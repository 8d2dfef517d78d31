#include "base/paths.hpp"

#include <gtest/gtest.h>

namespace tamsok {
namespace {

TEST(CleanPath, Table) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "."},
      {"/", "/"},
      {"a//b", "a/b"},
      {"a/./b/", "a/b"},
      {"a/b/../c", "a/c"},
      {"/..", "/"},
      {"/../a", "/a"},
      {"../a", "../a"},
      {"a/../..", ".."},
      {"./", "."},
      {"/Applications/Tamso-K.app/Contents/MacOS/../Resources/studio",
       "/Applications/Tamso-K.app/Contents/Resources/studio"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.out) << c.in;
}

TEST(JoinPath, SkipsEmptyAndCleans) {
  EXPECT_EQ(joinPath({"/home/u", "Applications", "Tamso-K.app"}), "/home/u/Applications/Tamso-K.app");
  EXPECT_EQ(joinPath({"/", "Applications"}), "/Applications");
  EXPECT_EQ(joinPath({"/x/MacOS", "..", "Resources", "studio"}), "/x/Resources/studio");
  EXPECT_EQ(directoryOf("/a/b/Tamso-K"), "/a/b");
  EXPECT_EQ(directoryOf("/Tamso-K"), "/");
}

}  // namespace
}  // namespace tamsok
