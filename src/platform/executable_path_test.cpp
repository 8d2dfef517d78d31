#include "platform/executable_path.hpp"

#include <gtest/gtest.h>

namespace tamsok::platform {
namespace {

TEST(ExecutablePath, RelativePathsJoinTheStartDirectory) {
  EXPECT_EQ(absoluteExecutablePath("/a/Tamso-K", "/w"), "/a/Tamso-K");
  EXPECT_EQ(absoluteExecutablePath("./Tamso-K", "/w"), "/w/Tamso-K");
  EXPECT_EQ(absoluteExecutablePath("Contents/MacOS/Tamso-K", "/w"), "/w/Contents/MacOS/Tamso-K");
  // "./" is only dropped from paths longer than two characters.
  EXPECT_EQ(absoluteExecutablePath("./", "/w"), "/w/./");
}

TEST(ExecutablePath, RunningTestHasAnAbsolutePath) {
  auto path = executablePath();
  ASSERT_TRUE(path.has_value()) << path.error().message;
  EXPECT_EQ(path->front(), '/');
  EXPECT_NE(path->find("platform_test"), std::string::npos) << *path;
}

}  // namespace
}  // namespace tamsok::platform
