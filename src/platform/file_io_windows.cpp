// Looking at files and opening them on Windows: handles opened with CreateFileW and asked
// with GetFileInformationByHandle, held as the C runtime's descriptors.
#include <windows.h>

#include <io.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/file_handle.hpp"
#include "platform/file_io.hpp"
#include "platform/wide_text.hpp"

namespace tamsok::platform {
namespace {

// Others may read, write, rename and delete the file while it is open, as on the other
// systems: an update that replaces a file being served must not fail for it.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// FILETIME counts 100 ns from 1601; the stamp counts nanoseconds from 1970.
constexpr std::int64_t kFiletimeAt1970 = 116'444'736'000'000'000;

std::int64_t nanosecondsSince1970(const FILETIME& time) {
  const auto ticks = static_cast<std::int64_t>((std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime);
  return (ticks - kFiletimeAt1970) * 100;
}

std::uint64_t sizeOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
}

FileIdentity identityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return FileIdentity{info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// A disk file's information: a pipe or a device (NUL, CON) has none that tells a file.
std::optional<BY_HANDLE_FILE_INFORMATION> diskFileInformation(HANDLE handle) {
  if (handle == INVALID_HANDLE_VALUE || ::GetFileType(handle) != FILE_TYPE_DISK) return std::nullopt;
  return fileInformation(handle);
}

bool isRegular(const BY_HANDLE_FILE_INFORMATION& info) {
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Opens the path only to look at it (no access asked, so a file open elsewhere without
// sharing is still seen); folders open too.
UniqueHandle openToLook(const std::string& path, DWORD flags) {
  return UniqueHandle(::CreateFileW(widened(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr));
}

}  // namespace

std::optional<FileIdentity> fileIdentity(const std::string& path) {
  const UniqueHandle file = openToLook(path, 0);
  if (!file.valid()) return std::nullopt;
  const auto info = fileInformation(file.get());
  if (!info) return std::nullopt;
  return identityOf(*info);
}

FileKind fileKindNoFollow(const std::string& path) {
  const UniqueHandle file = openToLook(path, FILE_FLAG_OPEN_REPARSE_POINT);
  if (!file.valid()) return FileKind::none;
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return FileKind::other;
  const auto info = fileInformation(file.get());
  if (!info) return FileKind::none;
  if (isReparsePoint(info->dwFileAttributes)) return FileKind::symlink;
  if ((info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::directory;
  return FileKind::regular;
}

Result<UniqueFd> openForReading(const std::string& path) {
  // CreateFileW rather than _wopen, whose sharing leaves out FILE_SHARE_DELETE. A handle
  // opened without security attributes is not inherited, like _O_NOINHERIT. A folder opens
  // too, as elsewhere, for the caller's type check to refuse.
  UniqueHandle file(::CreateFileW(widened(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return lastWindowsError("open " + path);
  return descriptorOf(std::move(file), true, "open " + path);
}

FileStamp fileStamp(const struct _BY_HANDLE_FILE_INFORMATION& info) {
  return FileStamp{identityOf(info), sizeOf(info), nanosecondsSince1970(info.ftLastWriteTime)};
}

std::optional<RegularFileStatus> regularFileStatus(int fd) {
  const auto info = diskFileInformation(handleOf(fd));
  if (!info || !isRegular(*info)) return std::nullopt;
  const std::int64_t nanoseconds = nanosecondsSince1970(info->ftLastWriteTime);
  // Whole seconds, rounded down as the other systems' st_mtime is.
  const std::int64_t seconds = nanoseconds >= 0 ? nanoseconds / 1'000'000'000 : (nanoseconds + 1) / 1'000'000'000 - 1;
  return RegularFileStatus{identityOf(*info), sizeOf(*info), static_cast<std::time_t>(seconds)};
}

std::optional<std::uint64_t> sizeBySeekingEnd(int fd) {
  const long long end = ::_lseeki64(fd, 0, SEEK_END);
  if (end < 0) return std::nullopt;
  return static_cast<std::uint64_t>(end);
}

std::size_t readAt(int fd, char* out, std::size_t length, std::uint64_t offset) {
  const HANDLE file = handleOf(fd);
  if (file == INVALID_HANDLE_VALUE) return 0;
  std::size_t got = 0;
  while (got < length) {
    // The offset rides in the OVERLAPPED; the handle is a synchronous one, so the read ends
    // before ReadFile returns.
    const std::uint64_t at = offset + got;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at & 0xFFFF'FFFFU);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    const auto want = static_cast<DWORD>(std::min<std::size_t>(length - got, 1U << 30));
    DWORD n = 0;
    if (!::ReadFile(file, out + got, want, &n, &where) || n == 0) break;  // ERROR_HANDLE_EOF past the end
    got += n;
  }
  return got;
}

Result<FileContent> readRegularFile(int fd, std::string_view name, std::size_t limit) {
  const std::string what = "read " + std::string(name);
  const HANDLE file = handleOf(fd);
  if (file == INVALID_HANDLE_VALUE) return Error::fromErrno(EBADF, "stat " + std::string(name));
  // A pipe's content depends on who writes when, and a device may never end.
  if (::GetFileType(file) != FILE_TYPE_DISK)
    return Error(what + ": not a regular file", std::make_error_code(std::errc::invalid_argument));
  const auto info = fileInformation(file);
  if (!info) return lastWindowsError("stat " + std::string(name));
  if (!isRegular(*info)) return Error::fromErrno(EISDIR, what);
  if (sizeOf(*info) > limit) return Error::fromErrno(EFBIG, what);
  // The file may grow while it is read: one byte past the limit is enough to refuse it.
  auto content = readUpTo(fd, limit + 1);
  if (!content) return Error::fromCode(content.error().cause, what);
  if (content->size() > limit) return Error::fromErrno(EFBIG, what);
  return FileContent{std::move(*content), fileStamp(*info)};
}

}  // namespace tamsok::platform
