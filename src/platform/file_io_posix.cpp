// Looking at files and opening them where POSIX calls do it: Linux and macOS.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/file_io.hpp"
#include "platform/unique_fd.hpp"

namespace tamsok::platform {
namespace {

// dev_t is signed on macOS: the identity keeps its bits.
FileIdentity identityOf(const struct stat& st) {
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// POSIX names the modification time with nanoseconds st_mtim; macOS names it st_mtimespec.
template <class Stat>
std::int64_t modifiedNanosecondsOf(const Stat& st) {
  if constexpr (requires { st.st_mtim; }) {
    return std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
  } else {
    return std::int64_t{st.st_mtimespec.tv_sec} * 1'000'000'000 + st.st_mtimespec.tv_nsec;
  }
}

}  // namespace

std::optional<FileIdentity> fileIdentity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return identityOf(st);
}

FileKind fileKindNoFollow(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return FileKind::none;
  if (S_ISREG(st.st_mode)) return FileKind::regular;
  if (S_ISDIR(st.st_mode)) return FileKind::directory;
  if (S_ISLNK(st.st_mode)) return FileKind::symlink;
  return FileKind::other;
}

Result<UniqueFd> openForReading(const std::string& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.valid()) return Error::fromErrno(errno, "open " + path);
  return file;
}

FileStamp fileStamp(const struct stat& st) {
  return FileStamp{identityOf(st), static_cast<std::uint64_t>(st.st_size), modifiedNanosecondsOf(st)};
}

std::optional<RegularFileStatus> regularFileStatus(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return RegularFileStatus{identityOf(st), static_cast<std::uint64_t>(st.st_size), st.st_mtime};
}

std::optional<std::uint64_t> sizeBySeekingEnd(int fd) {
  const off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0) return std::nullopt;
  return static_cast<std::uint64_t>(end);
}

std::size_t readAt(int fd, char* out, std::size_t length, std::uint64_t offset) {
  std::size_t got = 0;
  while (got < length) {
    const ssize_t n = ::pread(fd, out + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

Result<FileContent> readRegularFile(int fd, std::string_view name, std::size_t limit) {
  const std::string what = "read " + std::string(name);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Error::fromErrno(errno, "stat " + std::string(name));
  if (S_ISDIR(st.st_mode)) return Error::fromErrno(EISDIR, what);
  // A pipe's content depends on who writes when, and a device may never end.
  if (!S_ISREG(st.st_mode))
    return Error(what + ": not a regular file", std::make_error_code(std::errc::invalid_argument));
  if (static_cast<std::uint64_t>(st.st_size) > limit) return Error::fromErrno(EFBIG, what);
  // The file may grow while it is read: one byte past the limit is enough to refuse it.
  // A file opened non-blocking reads the same, if it is a regular one.
  auto content = readUpTo(fd, limit + 1);
  if (!content) return Error::fromCode(content.error().cause, what);
  if (content->size() > limit) return Error::fromErrno(EFBIG, what);
  return FileContent{std::move(*content), fileStamp(st)};
}

}  // namespace tamsok::platform
