#include "platform/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/unique_fd.hpp"

namespace tamsok::platform {

std::optional<FileIdentity> fileIdentity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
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

Result<std::string> readUpTo(int fd, std::size_t limit) {
  // Read in pieces rather than into a buffer of the whole limit: the limit is a ceiling,
  // and most files are far below it.
  std::string bytes;
  char piece[65536];
  while (bytes.size() < limit) {
    const ssize_t n = ::read(fd, piece, std::min(sizeof piece, limit - bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::fromErrno(errno, "read");
    if (n == 0) break;
    bytes.append(piece, static_cast<std::size_t>(n));
  }
  return bytes;
}

Status forEachLine(int fd, std::size_t maxLength, const std::function<Status(std::string_view line)>& each) {
  const auto tooLong = [maxLength] {
    return Error("a line longer than " + std::to_string(maxLength) + " bytes",
                 std::make_error_code(std::errc::value_too_large));
  };
  std::string begun;  // the start of a line that the next piece goes on with
  char piece[65536];
  for (;;) {
    const ssize_t n = ::read(fd, piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::fromErrno(errno, "read");
    if (n == 0) break;
    std::string_view rest(piece, static_cast<std::size_t>(n));
    for (auto end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
      std::string_view line = rest.substr(0, end);
      rest.remove_prefix(end + 1);
      if (begun.size() + line.size() > maxLength) return tooLong();
      if (!begun.empty()) line = begun.append(line);
      Status taken = each(line);
      begun.clear();
      if (!taken) return taken;
    }
    if (begun.size() + rest.size() > maxLength) return tooLong();
    begun.append(rest);
  }
  if (!begun.empty()) return each(begun);
  return {};
}

namespace {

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

FileStamp fileStamp(const struct stat& st) {
  return FileStamp{FileIdentity{st.st_dev, st.st_ino}, static_cast<std::uint64_t>(st.st_size),
                   modifiedNanosecondsOf(st)};
}

std::optional<RegularFileStatus> regularFileStatus(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return RegularFileStatus{FileIdentity{st.st_dev, st.st_ino}, static_cast<std::uint64_t>(st.st_size), st.st_mtime};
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

bool readFullyAt(int fd, char* out, std::size_t length, std::uint64_t offset) {
  return readAt(fd, out, length, offset) == length;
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

Result<FileContent> readRegularFile(const std::string& path, std::size_t limit) {
  const auto file = openForReading(path);
  if (!file) return file.error();
  return readRegularFile(file->get(), path, limit);
}

}  // namespace tamsok::platform
