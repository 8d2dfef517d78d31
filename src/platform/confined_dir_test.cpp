#include "platform/confined_dir.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
// glibc declares makedev() here; other systems in <sys/types.h>.
#if __has_include(<sys/sysmacros.h>)
#include <sys/sysmacros.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/result_matchers.hpp"
#include "support/temp_dir.hpp"

namespace tamsok::platform {
namespace {

namespace fs = std::filesystem;
using test_support::HasError;
using test_support::IsOk;

// outside/secret.txt
// studio/index.html, studio/assets/app.js, studio/assets/deep/x.txt
class ConfinedDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(base_ / "studio/assets/deep");
    fs::create_directories(base_ / "outside");
    write("studio/index.html", "<html>");
    write("studio/assets/app.js", "js");
    write("studio/assets/deep/x.txt", "x");
    write("outside/secret.txt", "secret");
  }
  void write(const std::string& rel, const std::string& content) { test_support::writeFile(base_ / rel, content); }
  void link(const std::string& target, const std::string& rel) { fs::create_symlink(target, base_ / rel); }

  std::string read(std::string_view rel) {
    auto dir = ConfinedDir::open((base_ / "studio").string());
    EXPECT_TRUE(dir.has_value());
    auto content = dir->readFile(rel, 1 << 20);
    return content ? content->bytes : "<refused: " + content.error().message + ">";
  }
  bool opens(std::string_view rel) {
    auto dir = ConfinedDir::open((base_ / "studio").string());
    return dir->openFile(rel).has_value();
  }

  test_support::TempDir temp_{"confined"};
  fs::path base_ = temp_.path();
};

TEST_F(ConfinedDirTest, PlainFilesInsideOpen) {
  EXPECT_EQ(read("index.html"), "<html>");
  EXPECT_EQ(read("assets/app.js"), "js");
  EXPECT_EQ(read("assets/deep/../app.js"), "js");
}

TEST_F(ConfinedDirTest, AbsoluteAndEscapingPathsAreRefused) {
  EXPECT_FALSE(opens("/etc/passwd"));
  EXPECT_FALSE(opens("../outside/secret.txt"));
  EXPECT_FALSE(opens("assets/../../outside/secret.txt"));
  EXPECT_FALSE(opens("missing.txt"));
  EXPECT_FALSE(opens(""));
}

TEST_F(ConfinedDirTest, LinksFollowedOnlyWhenRelativeAndInside) {
  link("assets/app.js", "studio/rel-inside");
  link("deep/../app.js", "studio/assets/rel-via-parent");
  link("../outside/secret.txt", "studio/rel-escaping");
  link((base_ / "studio/index.html").string(), "studio/abs-inside");
  link("/etc/passwd", "studio/abs-outside");
  link("assets", "studio/dirlink");
  link("../outside", "studio/dirlink-out");

  EXPECT_EQ(read("rel-inside"), "js");
  EXPECT_EQ(read("assets/rel-via-parent"), "js");
  EXPECT_EQ(read("dirlink/app.js"), "js");
  EXPECT_FALSE(opens("rel-escaping"));
  EXPECT_FALSE(opens("abs-inside"));  // an absolute target is refused even when it points inside
  EXPECT_FALSE(opens("abs-outside"));
  EXPECT_FALSE(opens("dirlink-out/secret.txt"));
}

TEST_F(ConfinedDirTest, LinkChainsAndLoops) {
  link("b", "studio/a");
  link("c", "studio/b");
  link("index.html", "studio/c");
  EXPECT_EQ(read("a"), "<html>");

  link("loop2", "studio/loop1");
  link("loop1", "studio/loop2");
  EXPECT_FALSE(opens("loop1"));
  link("self", "studio/self");
  EXPECT_FALSE(opens("self"));
}

TEST_F(ConfinedDirTest, DirectorySwappedForLinkBetweenOpens) {
  auto dir = ConfinedDir::open((base_ / "studio").string());
  ASSERT_TRUE(dir.has_value());
  EXPECT_TRUE(dir->openFile("assets/app.js").has_value());
  fs::rename(base_ / "studio/assets", base_ / "assets-moved");
  link((base_ / "outside").string(), "studio/assets");
  write("outside/app.js", "outside");
  EXPECT_FALSE(dir->openFile("assets/app.js").has_value());
  fs::remove(base_ / "studio/assets");
  link("../outside", "studio/assets");
  EXPECT_FALSE(dir->openFile("assets/app.js").has_value());
}

TEST_F(ConfinedDirTest, NamedPipeOpensWithoutBlocking) {
  ASSERT_EQ(mkfifo((base_ / "studio/pipe").c_str(), 0600), 0);
  auto dir = ConfinedDir::open((base_ / "studio").string());
  auto fd = dir->openFile("pipe");
  ASSERT_TRUE(fd.has_value());
  struct stat st {};
  ASSERT_EQ(fstat(fd->get(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A whole file is read only when it is a regular file within the limit: a named pipe is
// refused even while a writer holds it open with bytes in it, and a device is never read.
TEST_F(ConfinedDirTest, ReadFileTakesOnlyRegularFilesWithinTheLimit) {
  write("studio/five", "abcde");
  ASSERT_EQ(mkfifo((base_ / "studio/pipe").c_str(), 0600), 0);
  const int writer = ::open((base_ / "studio/pipe").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "<head>", 6), 6);
  const bool haveDevice = ::mknod((base_ / "studio/zero").c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0;
  if (!haveDevice) std::cout << "skipped the device case: mknod: " << std::strerror(errno) << "\n";
  auto dir = ConfinedDir::open((base_ / "studio").string());
  ASSERT_TRUE(dir.has_value());
  const struct {
    const char* path;
    std::size_t limit;
    std::string content;
    std::string error;  // empty: the content is read
  } cases[] = {
      {"five", 5, "abcde", ""},
      {"five", 4, "", "read five: File too large"},
      {"five", 0, "", "read five: File too large"},
      {"assets", 5, "", "read assets: Is a directory"},
      {"pipe", 100, "", "read pipe: not a regular file"},
      {"zero", 100, "", "read zero: not a regular file"},
  };
  for (const auto& c : cases) {
    if (std::string_view(c.path) == "zero" && !haveDevice) continue;
    auto content = dir->readFile(c.path, c.limit);
    if (c.error.empty()) {
      EXPECT_THAT(content, IsOk()) << c.path << " limit " << c.limit;
      if (content) {
        EXPECT_EQ(content->bytes, c.content) << c.path << " limit " << c.limit;
      }
    } else {
      EXPECT_THAT(content, HasError(c.error)) << c.path << " limit " << c.limit;
    }
  }
  ::close(writer);
}

// A file read through the handle comes with its identity, which every other name of the same
// file shares.
TEST_F(ConfinedDirTest, ReadFilesKeepTheirIdentity) {
  auto dir = ConfinedDir::open((base_ / "studio").string());
  ASSERT_TRUE(dir.has_value());
  auto index = dir->readFile("index.html", 16);
  ASSERT_TRUE(index.has_value());
  fs::create_hard_link(base_ / "studio/index.html", base_ / "studio/home.html");
  link("index.html", "studio/start");
  for (const char* name : {"home.html", "start"}) {
    auto other = dir->readFile(name, 16);
    ASSERT_TRUE(other.has_value()) << name;
    EXPECT_EQ(other->stamp, index->stamp) << name;
    EXPECT_TRUE(dir->stillHolds(name, index->stamp)) << name;
  }
  EXPECT_NE(dir->readFile("assets/app.js", 16)->stamp.identity, index->stamp.identity);
}

// The directory still holds a file read through it until the name leads elsewhere or
// nowhere, or the file is changed in place (an install that copies over it keeps its inode).
TEST_F(ConfinedDirTest, StillHoldsOnlyTheFileAsItWasRead) {
  const fs::path index = base_ / "studio/index.html";
  const struct {
    const char* change;
    std::function<void()> apply;
    bool held;
  } cases[] = {
      {"nothing", [] {}, true},
      {"another name made for it", [&] { fs::create_hard_link(index, base_ / "studio/home.html"); }, true},
      {"written anew in place, longer", [&] { write("studio/index.html", "<html><body>"); }, false},
      {"written anew in place, same length, another time",
       [&] {
         write("studio/index.html", "<HTML>");
         fs::last_write_time(index, fs::last_write_time(index) + std::chrono::seconds(1));
       },
       false},
      {"another file renamed over it",
       [&] {
         write("studio/index.new", "<html>");
         fs::rename(base_ / "studio/index.new", index);
       },
       false},
      {"removed", [&] { fs::remove(index); }, false},
      {"the folder removed", [&] { fs::remove_all(base_ / "studio"); }, false},
  };
  for (const auto& c : cases) {
    fs::create_directories(base_ / "studio");
    fs::remove(base_ / "studio/home.html");
    write("studio/index.fresh", "<html>");
    fs::rename(base_ / "studio/index.fresh", index);
    auto dir = ConfinedDir::open((base_ / "studio").string());
    ASSERT_TRUE(dir.has_value()) << c.change;
    auto read = dir->readFile("index.html", 16);
    ASSERT_TRUE(read.has_value()) << c.change;
    c.apply();
    EXPECT_EQ(dir->stillHolds("index.html", read->stamp), c.held) << c.change;
  }
}

// Folders on the way need only search permission (mode --x). Root reads every folder, so
// the walk runs in a child that has dropped to nobody; a child that cannot drop its
// privileges (a user mapped to root in a user namespace) skips the test.
TEST_F(ConfinedDirTest, SearchOnlyFoldersArePassedThrough) {
  fs::create_directories(base_ / "studio/sealed/inner");
  write("studio/sealed/inner/a.txt", "abc");
  link("inner/a.txt", "studio/sealed/link");
  link("../../outside/secret.txt", "studio/sealed/escape");
  const auto searchOnly = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  fs::permissions(base_ / "studio/sealed/inner", searchOnly);
  fs::permissions(base_ / "studio/sealed", searchOnly);
  fs::permissions(base_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  constexpr int kCannotDrop = 2;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(kCannotDrop);
    auto dir = ConfinedDir::open((base_ / "studio").string());
    const auto reads = [&](std::string_view rel) {
      auto content = dir->readFile(rel, 16);
      return content && content->bytes == "abc";
    };
    const bool ok = dir && reads("sealed/inner/a.txt") && reads("sealed/link") &&
                    !dir->openFile("sealed/escape").has_value() && !dir->openFile("sealed/inner/b.txt").has_value();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kCannotDrop) GTEST_SKIP() << "skipped: cannot drop privileges to nobody here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a file behind search-only folders was not read, or a way out was opened";
}

TEST_F(ConfinedDirTest, DirectoriesOpenForTheCallerToRefuse) {
  auto dir = ConfinedDir::open((base_ / "studio").string());
  for (std::string_view rel : {"assets", "assets/deep/..", "."}) {
    auto fd = dir->openFile(rel);
    ASSERT_TRUE(fd.has_value()) << rel;
    struct stat st {};
    ASSERT_EQ(fstat(fd->get(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << rel;
  }
  EXPECT_FALSE(ConfinedDir::open((base_ / "missing").string()).has_value());
  EXPECT_FALSE(ConfinedDir::open((base_ / "studio/index.html").string()).has_value());
}

}  // namespace
}  // namespace tamsok::platform
