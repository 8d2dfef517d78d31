// The studio folder confined on Windows: plain files below it open, and nothing else does.
// Under Wine, NTFS's own rules are Wine's emulation of them: letter case and short names are
// matched by Wine, and a name with a trailing dot or a device's name are refused before any
// open, so the refusals hold whatever the file system does with them; only a real Windows
// shows NTFS's streams and its 8.3 names as NTFS keeps them.
#include <windows.h>

#include <winioctl.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/confined_dir.hpp"
#include "platform/wide_text.hpp"
#include "support/files.hpp"
#include "support/result_matchers.hpp"
#include "support/temp_dir.hpp"

namespace tamsok::platform {
namespace {

namespace fs = std::filesystem;
using test_support::HasErrorCause;
using test_support::IsOk;

std::string utf8(const fs::path& path) { return narrowed(path.wstring()); }

// outside/secret.txt
// studio/index.html, studio/assets/app.js
class ConfinedDirWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(base_ / "studio/assets");
    fs::create_directories(base_ / "outside");
    test_support::writeFile(base_ / "studio/index.html", "<html>");
    test_support::writeFile(base_ / "studio/assets/app.js", "js");
    test_support::writeFile(base_ / "outside/secret.txt", "secret");
    auto dir = ConfinedDir::open(utf8(base_ / "studio"));
    ASSERT_THAT(dir, IsOk());
    dir_.emplace(std::move(*dir));
  }

  std::string read(std::string_view rel) const {
    auto content = dir_->readFile(rel, 1 << 20);
    return content ? content->bytes : "<refused: " + content.error().message + ">";
  }
  bool opens(std::string_view rel) const { return dir_->openFile(rel).has_value(); }
  std::optional<FileIdentity> identity(std::string_view rel) const {
    auto file = dir_->openFile(rel);
    if (!file) return std::nullopt;
    const auto status = regularFileStatus(file->get());
    return status ? std::optional(status->identity) : std::nullopt;
  }

  test_support::TempDir temp_{"confined"};
  fs::path base_ = temp_.path();
  std::optional<ConfinedDir> dir_;
};

TEST_F(ConfinedDirWindowsTest, PlainFilesBelowTheFolderOpen) {
  EXPECT_EQ(read("index.html"), "<html>");
  EXPECT_EQ(read("assets/app.js"), "js");
  EXPECT_THAT(dir_->openFile("missing.txt"), HasErrorCause(std::errc::no_such_file_or_directory));
  EXPECT_THAT(dir_->openFile("assets"), HasErrorCause(std::errc::is_a_directory));
  EXPECT_THAT(dir_->openFile("index.html/x"), HasErrorCause(std::errc::not_a_directory));
}

TEST_F(ConfinedDirWindowsTest, PathsThatWindowsWouldReadOtherwiseAreRefusedUnopened) {
  for (const std::string_view path :
       {"../outside/secret.txt", "..\\outside\\secret.txt", "assets\\..\\index.html", "/index.html", "", "index.html.",
        "index.html ", "index.html::$DATA", "NUL", "assets/con.js", "COM1", "LPT1.txt", "assets/..", "./index.html"}) {
    SCOPED_TRACE(std::string(path));
    EXPECT_FALSE(opens(path));
  }
  const std::string absolute = utf8(base_ / "outside/secret.txt");
  EXPECT_FALSE(opens(absolute));
}

// The start document's other names under a file system that ignores letter case and keeps
// short names: each opens the same file, whose identity the studio refuses to serve.
TEST_F(ConfinedDirWindowsTest, EveryNameOfTheStartDocumentHasItsIdentity) {
  const auto index = dir_->readFile("index.html", 100);
  ASSERT_THAT(index, IsOk());
  wchar_t shortPath[MAX_PATH];
  ASSERT_NE(::GetShortPathNameW((base_ / "studio/index.html").c_str(), shortPath, MAX_PATH), 0U);
  const std::string shortName = utf8(fs::path(shortPath).filename());
  for (const std::string_view name :
       {std::string_view("INDEX.HTML"), std::string_view("Index.Html"), std::string_view(shortName)}) {
    SCOPED_TRACE(std::string(name));
    EXPECT_EQ(identity(name), index->stamp.identity);
  }
  EXPECT_NE(identity("assets/app.js"), index->stamp.identity);
}

// Windows follows the folder where it moved, as a descriptor would; Wine knows only where it
// was, and the walk refuses to set out from a path that leads elsewhere now. Neither reads
// the folder that took its place.
TEST_F(ConfinedDirWindowsTest, AFolderMovedWhileOpenIsFollowedOrRefusedNeverTakenForAnother) {
  const auto index = dir_->readFile("index.html", 100);
  ASSERT_THAT(index, IsOk());
  fs::rename(base_ / "studio", base_ / "moved");
  fs::create_directories(base_ / "studio");
  test_support::writeFile(base_ / "studio/index.html", "planted");
  EXPECT_THAT(read("index.html"), ::testing::AnyOf("<html>", ::testing::StartsWith("<refused")));
  EXPECT_FALSE(dir_->stillHolds("index.html", FileStamp{}));
}

TEST_F(ConfinedDirWindowsTest, StillHoldsTheFileUntilItChanges) {
  const auto index = dir_->readFile("index.html", 100);
  ASSERT_THAT(index, IsOk());
  EXPECT_TRUE(dir_->stillHolds("index.html", index->stamp));
  EXPECT_TRUE(dir_->stillHolds("INDEX.HTML", index->stamp));
  EXPECT_FALSE(dir_->stillHolds("assets/app.js", index->stamp));
  test_support::writeFile(base_ / "studio/index.html", "<html></html>");  // in place: same file
  EXPECT_FALSE(dir_->stillHolds("index.html", index->stamp));
  fs::remove(base_ / "studio/index.html");
  EXPECT_FALSE(dir_->stillHolds("index.html", index->stamp));
}

// Wine 8 makes no symbolic links or junctions (CreateSymbolicLinkW reports success and makes
// nothing; a Unix link in Wine's drive is followed unseen): these run where they can be made.
TEST_F(ConfinedDirWindowsTest, AnyLinkOnTheWayOrAtTheEndIsRefused) {
  const struct {
    const char* name;
    fs::path target;
    DWORD flags;
  } links[] = {
      {"inside.html", base_ / "studio/index.html", 0},
      {"outside.txt", base_ / "outside/secret.txt", 0},
      {"linked-assets", base_ / "studio/assets", SYMBOLIC_LINK_FLAG_DIRECTORY},
      {"linked-outside", base_ / "outside", SYMBOLIC_LINK_FLAG_DIRECTORY},
  };
  for (const auto& link : links) {
    const fs::path at = base_ / "studio" / link.name;
    ::CreateSymbolicLinkW(at.c_str(), link.target.c_str(), link.flags | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    if (::GetFileAttributesW(at.c_str()) == INVALID_FILE_ATTRIBUTES)
      GTEST_SKIP() << "no symbolic links here: " << utf8(at) << " was not made";
  }
  for (const std::string_view path :
       {"inside.html", "outside.txt", "linked-assets/app.js", "linked-outside/secret.txt"}) {
    SCOPED_TRACE(std::string(path));
    EXPECT_FALSE(opens(path));
  }
}

}  // namespace
}  // namespace tamsok::platform
