#include "platform/launch_lock.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/environment.hpp"
#include "support/result_matchers.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace tamsok::platform {
namespace {

namespace fs = std::filesystem;
using test_support::HasError;
using test_support::IsOk;
using ::testing::HasSubstr;

class LaunchLockTest : public ::testing::Test {
 protected:
  // Whether the lock can be taken now; the one taken is given up at once.
  [[nodiscard]] bool isFree() const {
    auto taken = LaunchLock::tryTake(path_);
    EXPECT_THAT(taken, IsOk());
    return taken && taken->held();
  }

  test_support::TempDir dir_{"launch-lock"};
  std::string path_ = (dir_.path() / "launch.lock").string();
};

TEST_F(LaunchLockTest, OneHolderAtATimeUntilItGoes) {
  auto first = LaunchLock::tryTake(path_);
  ASSERT_THAT(first, IsOk());
  ASSERT_TRUE(first->held());
  EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(isFree()) << "a second holder while the first holds it";
  LaunchLock moved = std::move(*first);
  first->release();
  EXPECT_FALSE(isFree()) << "given up by the object it was moved from";
  moved.release();
  EXPECT_TRUE(isFree()) << "kept after its holder went";
  EXPECT_TRUE(isFree()) << "kept by a holder that found it free";
}

// A program started while the lock is held (the detached server, an opener left running)
// inherits whatever descriptor is not closed on exec; holding the lock's, it would keep
// every later launch from running for its whole life.
TEST_F(LaunchLockTest, AProgramStartedWhileItIsHeldDoesNotKeepIt) {
  auto held = LaunchLock::tryTake(path_);
  ASSERT_THAT(held, IsOk());
  ASSERT_TRUE(held->held());
  pid_t child = -1;
  char sleep[] = "/bin/sleep";
  char seconds[] = "60";
  char* argv[] = {sleep, seconds, nullptr};
  ASSERT_EQ(::posix_spawn(&child, sleep, nullptr, nullptr, argv, environ), 0);
  held->release();
  EXPECT_TRUE(isFree());
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST_F(LaunchLockTest, RefusesALinkAFileOfAnotherUserAndAMissingFolder) {
  const fs::path target = dir_.path() / "elsewhere";
  fs::create_symlink(target, path_);
  EXPECT_THAT(LaunchLock::tryTake(path_), HasError(HasSubstr("open " + path_)));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_THAT(LaunchLock::tryTake((dir_.path() / "missing/launch.lock").string()), HasError(HasSubstr("open ")));

  // Only root can give a file away.
  if (::geteuid() != 0) GTEST_SKIP() << "a file of another user needs root to be made";
  const std::string others = (dir_.path() / "others.lock").string();
  ASSERT_THAT(LaunchLock::tryTake(others), IsOk());
  ASSERT_EQ(::chown(others.c_str(), 65534, 65534), 0);
  EXPECT_THAT(LaunchLock::tryTake(others), HasError(HasSubstr(others)));
}

TEST(LaunchLockPath, TheUsersOwnFolderFirstAndTheUserInTheName) {
  struct Case {
    std::optional<std::string> runtime, tmp;
    std::string folder;
  };
  const std::nullopt_t unset = std::nullopt;
  const Case cases[] = {
      {"/run/user/1000", "/var/tmp/mine", "/run/user/1000"},
      {unset, "/var/folders/xy/T/", "/var/folders/xy/T"},
      {"", "/var/tmp/mine", "/var/tmp/mine"},
      {"run/user/1000", unset, "/tmp"},  // not absolute
      {unset, unset, "/tmp"},
  };
  test_support::ScopedEnvironment env;
  for (const auto& c : cases) {
    for (const auto& [name, value] : {std::pair{"XDG_RUNTIME_DIR", c.runtime}, {"TMPDIR", c.tmp}}) {
      if (value) {
        env.set(name, *value);
      } else {
        env.unset(name);
      }
    }
    EXPECT_EQ(launchLockPath(), c.folder + "/kr.tamsok.studio.launch-" + std::to_string(::geteuid()) + ".lock")
        << c.folder;
  }
}

}  // namespace
}  // namespace tamsok::platform
