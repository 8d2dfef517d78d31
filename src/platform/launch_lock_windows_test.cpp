// The launch lock on Windows: one holder at a time, the file's handle its own, in the user's
// own folder. Under Wine, LockFileEx is kept by Wine's server as Windows keeps it.
#include <windows.h>

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "platform/launch_lock.hpp"
#include "platform/wide_text.hpp"
#include "support/environment.hpp"
#include "support/result_matchers.hpp"
#include "support/temp_dir.hpp"

namespace tamsok::platform {
namespace {

namespace fs = std::filesystem;
using test_support::HasError;
using test_support::IsOk;

std::string utf8(const fs::path& path) { return narrowed(path.wstring()); }

class LaunchLockWindowsTest : public ::testing::Test {
 protected:
  test_support::TempDir temp_{"launch-lock"};
  std::string path_ = utf8(temp_ / "launch.lock");
};

TEST_F(LaunchLockWindowsTest, OneHolderAtATimeUntilItGoes) {
  auto first = LaunchLock::tryTake(path_);
  ASSERT_THAT(first, IsOk());
  EXPECT_TRUE(first->held());
  {
    // Another open of the file, as a second launch makes it: a handle of its own.
    auto second = LaunchLock::tryTake(path_);
    ASSERT_THAT(second, IsOk());
    EXPECT_FALSE(second->held());
  }
  first->release();
  auto third = LaunchLock::tryTake(path_);
  ASSERT_THAT(third, IsOk());
  EXPECT_TRUE(third->held());
  // Gone with its holder.
  *third = LaunchLock();
  EXPECT_TRUE(LaunchLock::tryTake(path_)->held());
}

TEST_F(LaunchLockWindowsTest, RefusesALinkInTheFilesPlaceAndAMissingFolder) {
  EXPECT_THAT(LaunchLock::tryTake(utf8(temp_ / "missing" / "launch.lock")), HasError(::testing::HasSubstr("open ")));
  fs::create_directory(temp_ / "elsewhere");
  // Wine 8 makes no symbolic links: CreateSymbolicLinkW reports success and makes nothing.
  ::CreateSymbolicLinkW((temp_ / "link.lock").c_str(), (temp_ / "elsewhere" / "target.lock").c_str(),
                        SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  if (::GetFileAttributesW((temp_ / "link.lock").c_str()) == INVALID_FILE_ATTRIBUTES)
    GTEST_SKIP() << "no symbolic links here";
  EXPECT_THAT(LaunchLock::tryTake(utf8(temp_ / "link.lock")), HasError(::testing::HasSubstr("open ")));
  EXPECT_FALSE(fs::exists(temp_ / "elsewhere" / "target.lock"));
}

TEST(LaunchLockPath, TheUsersLocalApplicationDataFirstThenTheTemporaryFolder) {
  const test_support::TempDir local("local-app-data");
  const test_support::TempDir temp("temp");
  test_support::ScopedEnvironment environment;
  environment.set("LOCALAPPDATA", utf8(local.path()));
  environment.set("TMP", utf8(temp.path()));
  const std::string name = std::string(build::kBundleIdentifier) + ".launch.lock";
  EXPECT_EQ(launchLockPath(), utf8(local / "Tamso-K" / name));
  EXPECT_TRUE(fs::is_directory(local / "Tamso-K"));
  EXPECT_TRUE(LaunchLock::tryTake(launchLockPath())->held());

  environment.unset("LOCALAPPDATA");
  EXPECT_EQ(launchLockPath(), utf8(temp / name));
}

}  // namespace
}  // namespace tamsok::platform
