// Files on Windows: the identity that every name of a file shares, stamps and status from
// the handle, reads whole, by offset and in binary, and opens that leave the file free to be
// replaced. Under Wine the file index is the inode of the Unix file behind it and the
// volume serial that of Wine's drive; only a real NTFS volume shows its own file index.
#include <windows.h>

#include <io.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/file_handle.hpp"
#include "platform/file_io.hpp"
#include "platform/wide_text.hpp"
#include "support/files.hpp"
#include "support/result_matchers.hpp"
#include "support/temp_dir.hpp"

namespace tamsok::platform {
namespace {

namespace fs = std::filesystem;
using test_support::HasError;
using test_support::HasErrorCause;
using test_support::IsOk;
using ::testing::HasSubstr;

std::string utf8(const fs::path& path) { return narrowed(path.wstring()); }

class FileIoWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override { test_support::writeFile(dir_ / "index.html", "<html>"); }
  test_support::TempDir temp_{"file-io"};
  fs::path dir_ = temp_.path();
};

TEST_F(FileIoWindowsTest, EveryNameOfAFileHasItsIdentityAndNoOtherFileHasIt) {
  const auto index = fileIdentity(utf8(dir_ / "index.html"));
  ASSERT_TRUE(index.has_value());
  ASSERT_TRUE(::CreateHardLinkW((dir_ / "second-name.html").c_str(), (dir_ / "index.html").c_str(), nullptr));
  wchar_t shortName[MAX_PATH];
  ASSERT_NE(::GetShortPathNameW((dir_ / "index.html").c_str(), shortName, MAX_PATH), 0U);
  for (const std::string& name :
       {utf8(dir_ / "INDEX.HTML"), utf8(dir_ / "second-name.html"), narrowed(shortName), utf8(dir_) + "/index.html"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(fileIdentity(name), index);
  }
  test_support::writeFile(dir_ / "other.html", "<html>");
  EXPECT_NE(fileIdentity(utf8(dir_ / "other.html")), index);
  // Written anew and renamed into place: another file.
  test_support::writeFile(dir_ / "new.html", "<html>");
  ASSERT_TRUE(::MoveFileExW((dir_ / "new.html").c_str(), (dir_ / "index.html").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_NE(fileIdentity(utf8(dir_ / "index.html")), index);
  EXPECT_EQ(fileIdentity(utf8(dir_ / "missing.html")), std::nullopt);
  // A file index is 64 bits: the identity keeps the high half (MinGW's ino_t would not).
  const auto file = openForReading(utf8(dir_ / "second-name.html"));
  ASSERT_THAT(file, IsOk());
  const auto info = fileInformation(handleOf(file->get()));
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(fileIdentity(utf8(dir_ / "second-name.html"))->inode,
            (std::uint64_t{info->nFileIndexHigh} << 32) | info->nFileIndexLow);
}

TEST_F(FileIoWindowsTest, FileKindNoFollowTellsFilesFoldersAndDevices) {
  fs::create_directory(dir_ / "assets");
  EXPECT_EQ(fileKindNoFollow(utf8(dir_ / "index.html")), FileKind::regular);
  EXPECT_EQ(fileKindNoFollow(utf8(dir_ / "assets")), FileKind::directory);
  EXPECT_EQ(fileKindNoFollow(utf8(dir_ / "missing")), FileKind::none);
  EXPECT_EQ(fileKindNoFollow("NUL"), FileKind::other);
}

TEST_F(FileIoWindowsTest, OpenForReadingReadsBytesUnchangedAndLeavesTheFileFreeToBeReplaced) {
  const std::string bytes(
      "a\r\nb\x1A"
      "c\n",
      7);  // what text mode would turn or cut
  test_support::writeFile(dir_ / "data.bin", bytes);
  auto file = openForReading(utf8(dir_ / "data.bin"));
  ASSERT_THAT(file, IsOk());
  EXPECT_THAT(readUpTo(file->get(), 100), test_support::IsOkAndHolds(bytes));
  // An update moves a file being served out of the way, puts the new one in its place and
  // removes the old one, which stays readable for its reader until it is closed.
  test_support::writeFile(dir_ / "data.new", "new");
  EXPECT_TRUE(::MoveFileW((dir_ / "data.bin").c_str(), (dir_ / "data.old").c_str())) << ::GetLastError();
  EXPECT_TRUE(::MoveFileW((dir_ / "data.new").c_str(), (dir_ / "data.bin").c_str())) << ::GetLastError();
  EXPECT_TRUE(::DeleteFileW((dir_ / "data.old").c_str())) << ::GetLastError();
  EXPECT_EQ(test_support::readFile(dir_ / "data.bin"), "new");
  char first[3] = {};
  EXPECT_EQ(std::string_view(first, readAt(file->get(), first, 3, 0)), "a\r\n");
  EXPECT_THAT(openForReading(utf8(dir_ / "missing")), HasError(HasSubstr("open ")));
}

TEST_F(FileIoWindowsTest, ReadAtReadsAtTheOffsetUpToTheEnd) {
  test_support::writeFile(dir_ / "digits", "0123456789");
  auto file = openForReading(utf8(dir_ / "digits"));
  ASSERT_THAT(file, IsOk());
  struct Case {
    std::uint64_t offset;
    std::size_t length;
    std::string_view read;
  };
  for (const Case& c : {Case{0, 4, "0123"}, Case{7, 10, "789"}, Case{3, 1, "3"}, Case{10, 5, ""},
                        Case{std::uint64_t{1} << 33, 5, ""}}) {
    SCOPED_TRACE(c.offset);
    char out[16] = {};
    EXPECT_EQ(std::string_view(out, readAt(file->get(), out, c.length, c.offset)), c.read);
  }
  char out[4];
  EXPECT_TRUE(readFullyAt(file->get(), out, 4, 6));
  EXPECT_FALSE(readFullyAt(file->get(), out, 4, 7));
}

TEST_F(FileIoWindowsTest, StatusAndStampComeFromTheHandle) {
  test_support::writeFile(dir_ / "timed", "12345");
  {
    UniqueHandle file(::CreateFileW((dir_ / "timed").c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file.valid());
    // 2021-01-01 00:00:00.5 UTC, in 100 ns from 1601.
    const std::uint64_t ticks = 132'539'328'005'000'000;
    const FILETIME when{static_cast<DWORD>(ticks & 0xFFFF'FFFFU), static_cast<DWORD>(ticks >> 32)};
    ASSERT_TRUE(::SetFileTime(file.get(), nullptr, nullptr, &when));
  }
  auto file = openForReading(utf8(dir_ / "timed"));
  ASSERT_THAT(file, IsOk());
  const auto status = regularFileStatus(file->get());
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->size, 5U);
  EXPECT_EQ(status->modified, 1'609'459'200);
  EXPECT_EQ(status->identity, fileIdentity(utf8(dir_ / "timed")));
  EXPECT_EQ(sizeBySeekingEnd(file->get()), 5U);

  const auto content = readRegularFile(utf8(dir_ / "timed"), 5);
  ASSERT_THAT(content, IsOk());
  EXPECT_EQ(content->bytes, "12345");
  EXPECT_EQ(content->stamp, (FileStamp{status->identity, 5, 1'609'459'200'500'000'000}));
}

TEST_F(FileIoWindowsTest, OnlyRegularFilesHaveAStatusAndAreReadWhole) {
  fs::create_directory(dir_ / "assets");
  auto folder = openForReading(utf8(dir_ / "assets"));
  ASSERT_THAT(folder, IsOk());
  EXPECT_EQ(regularFileStatus(folder->get()), std::nullopt);
  EXPECT_THAT(readRegularFile(folder->get(), "assets", 100), HasErrorCause(std::errc::is_a_directory));
  EXPECT_THAT(readRegularFile(utf8(dir_ / "assets"), 100), HasErrorCause(std::errc::is_a_directory));

  auto device = openForReading("NUL");
  ASSERT_THAT(device, IsOk());
  EXPECT_EQ(regularFileStatus(device->get()), std::nullopt);
  EXPECT_THAT(readRegularFile(device->get(), "NUL", 100), HasError(HasSubstr("not a regular file")));

  EXPECT_THAT(readRegularFile(utf8(dir_ / "index.html"), 5), HasErrorCause(std::errc::file_too_large));
  EXPECT_THAT(readRegularFile(utf8(dir_ / "index.html"), 6), IsOk());
  EXPECT_FALSE(kHaveSendFile);
}

}  // namespace
}  // namespace tamsok::platform
