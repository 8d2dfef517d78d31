#include "platform/executable_path.hpp"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/result_matchers.hpp"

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
  ASSERT_THAT(path, test_support::IsOk());
  EXPECT_TRUE(std::filesystem::path(*path).is_absolute()) << *path;
  EXPECT_NE(path->find("platform_test"), std::string::npos) << *path;
}

}  // namespace
}  // namespace tamsok::platform
