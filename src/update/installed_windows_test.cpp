// The installed-copy check against real executables under Wine: the test stand-in built with
// Tamso-K.exe's own resources, one with a foreign version resource, and one with none (this
// test's own executable). Under Wine the version calls are Wine's, reading the resource that
// windres lays out as for Windows. Wine makes no symbolic links itself and shows a host link
// to a file as a plain file: links made by the test run on Windows alone, and under Wine only
// a host link in the folder's place is shown refused.
#include <windows.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "platform/wide_text.hpp"
#include "support/temp_dir.hpp"
#include "update/installed.hpp"

namespace tamsok::update {
namespace {

namespace fs = std::filesystem;

fs::path ownExecutable() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return fs::path(path);
}

// The folder of this test's executable, where the build puts the stand-ins too.
fs::path ownFolder() { return ownExecutable().parent_path(); }

std::string utf8(const fs::path& path) { return platform::narrowed(path.native()); }

class InstalledWindows : public ::testing::Test {
 protected:
  // An install folder whose Tamso-K.exe is a copy of the given executable.
  fs::path install(const fs::path& executable, const std::string& folder = "Tamso-K") {
    const fs::path dir = temp_ / platform::widened(folder);
    fs::create_directories(dir / "studio");
    fs::copy_file(executable, dir / "Tamso-K.exe");
    return dir;
  }

  test_support::TempDir temp_;
  const fs::path genuine_ = ownFolder() / TAMSOK_GENUINE_STAND_IN;
  const fs::path foreign_ = ownFolder() / TAMSOK_FOREIGN_STAND_IN;
};

TEST_F(InstalledWindows, AGenuineCopyGivesTheVersionOfItsResource) {
  const fs::path dir = install(genuine_);
  EXPECT_EQ(installedVersion(utf8(dir)), build::kVersion);
  EXPECT_EQ(installedVersion(utf8(dir) + "\\"), build::kVersion);
  // The folders Windows gives a user may hold any letters: the path is widened, not narrowed
  // to a code page.
  EXPECT_EQ(installedVersion(utf8(install(genuine_, "탐소크 프로그램"))), build::kVersion);
}

TEST_F(InstalledWindows, AnExecutableThatIsNotAGenuineCopyGivesNothing) {
  EXPECT_EQ(installedVersion(utf8(install(foreign_, "foreign"))), "");
  // No version resource at all.
  EXPECT_EQ(installedVersion(utf8(install(ownExecutable(), "unversioned"))), "");

  const fs::path empty = temp_ / "empty";
  fs::create_directories(empty);
  std::FILE* file = _wfopen((empty / "Tamso-K.exe").c_str(), L"wb");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  EXPECT_EQ(installedVersion(utf8(empty)), "");
}

TEST_F(InstalledWindows, AFolderWithoutTheExecutableAsARegularFileGivesNothing) {
  const fs::path dir = install(genuine_);
  EXPECT_EQ(installedVersion(utf8(temp_ / "missing")), "");
  EXPECT_EQ(installedVersion(""), "");
  // The executable named in the folder's place.
  EXPECT_EQ(installedVersion(utf8(dir / "Tamso-K.exe")), "");

  const fs::path hollow = temp_ / "hollow";
  fs::create_directories(hollow / "Tamso-K.exe");
  EXPECT_EQ(installedVersion(utf8(hollow)), "");
  const fs::path bare = temp_ / "bare";
  fs::create_directories(bare / "studio");
  EXPECT_EQ(installedVersion(utf8(bare)), "");
}

// Made by the build with the host's own link; Wine shows a link to a folder as a reparse
// point, as Windows shows a symbolic link or a junction.
TEST_F(InstalledWindows, AHostLinkInTheFolderPlaceIsNoCopy) {
  const fs::path links = ownFolder() / "linked-copies";
  ASSERT_NE(GetFileAttributesW((links / "folder-link").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  EXPECT_EQ(installedVersion(utf8(links / "copy")), build::kVersion);
  EXPECT_EQ(installedVersion(utf8(links / "folder-link")), "");
}

TEST_F(InstalledWindows, ALinkInTheFolderOrTheExecutablesPlaceIsNoCopy) {
  const fs::path dir = install(genuine_);
  const fs::path linkedFolder = temp_ / "linked-folder";
  const fs::path linkedExecutable = temp_ / "linked-executable";
  fs::create_directories(linkedExecutable);
  constexpr DWORD unprivileged = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  const bool made =
      CreateSymbolicLinkW(linkedFolder.c_str(), dir.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY | unprivileged) &&
      CreateSymbolicLinkW((linkedExecutable / "Tamso-K.exe").c_str(), (dir / "Tamso-K.exe").c_str(), unprivileged);
  // Wine 8 reports success and makes nothing; Windows needs developer mode or the right to
  // make links. Where the links lead to the copy, only the check refuses them.
  if (!made || !fs::exists(linkedFolder / "Tamso-K.exe") || !fs::exists(linkedExecutable / "Tamso-K.exe")) {
    GTEST_SKIP() << "no symbolic links made here";
  }
  EXPECT_EQ(installedVersion(utf8(linkedFolder)), "");
  EXPECT_EQ(installedVersion(utf8(linkedExecutable)), "");
}

}  // namespace
}  // namespace tamsok::update
