#include "platform/file_io.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/result_matchers.hpp"
#include "support/temp_dir.hpp"

namespace tamsok::platform {
namespace {

namespace fs = std::filesystem;
using test_support::HasError;
using test_support::HasErrorCause;
using test_support::IsOk;
using test_support::IsOkAndHolds;
using ::testing::StartsWith;

// file (5 bytes), other (3 bytes), hard (a hard link to file), dir/, pipe (a named pipe),
// and links to each kind: to-file, to-dir, to-pipe, dangling.
class FileIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::writeFile(dir_ / "file", "abcde");
    test_support::writeFile(dir_ / "other", "xyz");
    fs::create_hard_link(dir_ / "file", dir_ / "hard");
    fs::create_directory(dir_ / "dir");
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    fs::create_symlink("file", dir_ / "to-file");
    fs::create_directory_symlink("dir", dir_ / "to-dir");
    fs::create_symlink("pipe", dir_ / "to-pipe");
    fs::create_symlink("missing", dir_ / "dangling");
  }
  [[nodiscard]] std::string path(const std::string& relative) const { return (dir_ / relative).string(); }

  test_support::TempDir dir_{"tamsok-file-io"};
};

TEST_F(FileIoTest, FileKindNoFollowSeesTheNameItself) {
  const struct {
    const char* path;
    FileKind kind;
  } cases[] = {
      {"file", FileKind::regular},     {"hard", FileKind::regular},      {"dir", FileKind::directory},
      {"pipe", FileKind::other},       {"to-file", FileKind::symlink},   {"to-dir", FileKind::symlink},
      {"to-pipe", FileKind::symlink},  {"dangling", FileKind::symlink},  {"missing", FileKind::none},
      {"file/inside", FileKind::none}, {"to-dir/", FileKind::directory},
  };
  for (const auto& c : cases) EXPECT_EQ(fileKindNoFollow(path(c.path)), c.kind) << c.path;
  EXPECT_EQ(fileKindNoFollow(""), FileKind::none);
}

TEST_F(FileIoTest, FileIdentityFollowsLinksAndTellsFilesApart) {
  const auto file = fileIdentity(path("file"));
  ASSERT_TRUE(file.has_value());
  const struct {
    const char* path;
    std::optional<FileIdentity> identity;
  } cases[] = {
      {"file", file},  {"hard", file},   {"to-file", file},   {"other", fileIdentity(path("other"))},
      {"missing", {}}, {"dangling", {}}, {"file/inside", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(fileIdentity(path(c.path)), c.identity) << c.path;
  EXPECT_NE(fileIdentity(path("other")), file);
  EXPECT_EQ(fileIdentity(path("to-dir")), fileIdentity(path("dir")));
  EXPECT_NE(fileIdentity(path("dir")), std::nullopt);
}

TEST_F(FileIoTest, OpenForReadingFollowsLinksAndNeverWaitsForAWriter) {
  for (const char* name : {"file", "to-file", "pipe", "to-pipe", "dir"}) {
    const auto fd = openForReading(path(name));
    ASSERT_THAT(fd, IsOk()) << name;
    EXPECT_TRUE(fd->valid()) << name;
    const int flags = ::fcntl(fd->get(), F_GETFL);
    EXPECT_EQ(flags & O_ACCMODE, O_RDONLY) << name;
    EXPECT_NE(flags & O_NONBLOCK, 0) << name;
    EXPECT_NE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC, 0) << name;
  }
  for (const char* name : {"missing", "dangling", "file/inside"}) {
    EXPECT_THAT(openForReading(path(name)), HasError(StartsWith("open " + path(name) + ": "))) << name;
  }
  EXPECT_THAT(openForReading(path("missing")), HasErrorCause(std::errc::no_such_file_or_directory));
}

TEST_F(FileIoTest, ReadUpToStopsAtTheLimitOrTheEnd) {
  const struct {
    std::size_t limit;
    const char* bytes;
  } cases[] = {{0, ""}, {1, "a"}, {4, "abcd"}, {5, "abcde"}, {6, "abcde"}, {1 << 20, "abcde"}};
  for (const auto& c : cases) {
    const auto fd = openForReading(path("file"));
    ASSERT_THAT(fd, IsOk());
    EXPECT_THAT(readUpTo(fd->get(), c.limit), IsOkAndHolds(c.bytes)) << c.limit;
  }
}

TEST_F(FileIoTest, ReadUpToReadsFromThePositionAndAcrossShortReads) {
  const auto fd = openForReading(path("file"));
  ASSERT_THAT(fd, IsOk());
  ASSERT_THAT(readUpTo(fd->get(), 2), IsOkAndHolds("ab"));
  EXPECT_THAT(readUpTo(fd->get(), 10), IsOkAndHolds("cde"));
  EXPECT_THAT(readUpTo(fd->get(), 10), IsOkAndHolds(""));

  // A socket gives what its writer wrote in pieces; the read goes on until the writer is gone.
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  const UniqueFd reader(ends[0]);
  {
    const UniqueFd writer(ends[1]);
    ASSERT_EQ(::write(writer.get(), "12", 2), 2);
    ASSERT_EQ(::write(writer.get(), "345", 3), 3);
  }
  EXPECT_THAT(readUpTo(reader.get(), 4), IsOkAndHolds("1234"));
  EXPECT_THAT(readUpTo(reader.get(), 4), IsOkAndHolds("5"));
}

TEST_F(FileIoTest, ReadUpToFailsOnAReadError) {
  const auto named = [&](const char* name) { return readUpTo(openForReading(path(name))->get(), 16); };
  EXPECT_THAT(named("dir"), HasErrorCause(std::errc::is_a_directory));
  EXPECT_THAT(named("pipe"), IsOkAndHolds(""));  // no writer: the end at once, never a wait
  EXPECT_THAT(readUpTo(-1, 16), HasErrorCause(std::errc::bad_file_descriptor));
}

// The lines handed over, or the error that ended the read.
Result<std::vector<std::string>> linesOf(int fd, std::size_t maxLength) {
  std::vector<std::string> lines;
  Status read = forEachLine(fd, maxLength, [&](std::string_view line) -> Status {
    lines.emplace_back(line);
    return {};
  });
  if (!read) return std::move(read).error();
  return lines;
}

TEST_F(FileIoTest, ForEachLineGivesEveryLineWithoutItsLineFeed) {
  using Lines = std::vector<std::string>;
  const struct {
    const char* name;
    std::string content;
    Lines lines;
  } cases[] = {
      {"empty", "", {}},
      {"one line", "abc\n", {"abc"}},
      {"no final line feed", "abc\nde", {"abc", "de"}},
      {"blank lines", "\n\nx\n\n", {"", "", "x", ""}},
      {"at the longest", "12345\n1234\n", {"12345", "1234"}},
      {"carriage returns are bytes of the line", "a\r\nb\r\n", {"a\r", "b\r"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::writeFile(dir_ / "lines", c.content);
    const auto fd = openForReading(path("lines"));
    ASSERT_THAT(fd, IsOk());
    EXPECT_THAT(linesOf(fd->get(), 5), IsOkAndHolds(c.lines));
  }
}

TEST_F(FileIoTest, ForEachLineJoinsALineThatTheReadsCutAndRefusesOneTooLong) {
  // A socket gives its writer's pieces one read at a time.
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  const UniqueFd reader(ends[0]);
  {
    const UniqueFd writer(ends[1]);
    for (std::string_view piece : {"ab", "c\nd", "e", "\nfg"}) {
      ASSERT_EQ(::write(writer.get(), piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    }
  }
  EXPECT_THAT(linesOf(reader.get(), 3), IsOkAndHolds(std::vector<std::string>{"abc", "de", "fg"}));

  // Longer than a read's piece (64 KiB), around and across its boundaries.
  const std::string longLine(100'000, 'x');
  test_support::writeFile(dir_ / "long", "a\n" + longLine + "\nb\n");
  for (const std::size_t maxLength : {longLine.size(), longLine.size() - 1, std::size_t{65536}}) {
    SCOPED_TRACE(maxLength);
    const auto fd = openForReading(path("long"));
    const auto read = linesOf(fd->get(), maxLength);
    if (maxLength == longLine.size()) {
      EXPECT_THAT(read, IsOkAndHolds(std::vector<std::string>{"a", longLine, "b"}));
    } else {
      EXPECT_THAT(read, HasError("a line longer than " + std::to_string(maxLength) + " bytes"));
      EXPECT_THAT(read, HasErrorCause(std::errc::value_too_large));
    }
  }
  // Too long within one piece, and a last line without its line feed.
  for (const std::string content : {"abcd\n", "ab\nabcd"}) {
    test_support::writeFile(dir_ / "lines", content);
    EXPECT_THAT(linesOf(openForReading(path("lines"))->get(), 3), HasError("a line longer than 3 bytes")) << content;
  }
}

TEST_F(FileIoTest, ForEachLineStopsAtTheFirstErrorOfTheCallerOrOfTheRead) {
  test_support::writeFile(dir_ / "lines", "a\nb\nc\n");
  std::vector<std::string> seen;
  const Status stopped = forEachLine(openForReading(path("lines"))->get(), 8, [&](std::string_view line) -> Status {
    seen.emplace_back(line);
    if (line == "b") return Error("no b");
    return {};
  });
  EXPECT_THAT(stopped, HasError("no b"));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  EXPECT_THAT(linesOf(openForReading(path("dir"))->get(), 8), HasErrorCause(std::errc::is_a_directory));
}

TEST_F(FileIoTest, RegularFileStatusOnlyForRegularFiles) {
  struct stat st {};
  ASSERT_EQ(::stat(path("file").c_str(), &st), 0);
  const auto fd = openForReading(path("to-file"));
  const auto status = regularFileStatus(fd->get());
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->identity, fileIdentity(path("file")));
  EXPECT_EQ(status->size, 5U);
  EXPECT_EQ(status->modified, st.st_mtime);
  for (const char* name : {"dir", "pipe", "to-dir"}) {
    EXPECT_EQ(regularFileStatus(openForReading(path(name))->get()), std::nullopt) << name;
  }
  EXPECT_EQ(regularFileStatus(-1), std::nullopt);
}

TEST_F(FileIoTest, SizeBySeekingEndOnlyWhereTheDescriptorSeeks) {
  const auto fd = openForReading(path("file"));
  EXPECT_EQ(sizeBySeekingEnd(fd->get()), 5U);
  char byte = 0;
  EXPECT_EQ(readAt(fd->get(), &byte, 1, 1), 1U);  // reads name their offset: the position is of no matter
  EXPECT_EQ(byte, 'b');
  EXPECT_EQ(sizeBySeekingEnd(openForReading(path("pipe"))->get()), std::nullopt);
  EXPECT_EQ(sizeBySeekingEnd(-1), std::nullopt);
}

}  // namespace
}  // namespace tamsok::platform
