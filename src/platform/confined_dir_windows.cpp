// The confined walk on Windows, which has no open relative to a folder's handle in its Win32
// calls. The studio's path is asked of its handle before each open, so a studio folder moved
// meanwhile is followed as a descriptor would follow it; every element is opened as itself
// (FILE_FLAG_OPEN_REPARSE_POINT), and a symbolic link, a junction or any other reparse point
// on the way or at the end is refused, never followed. What Windows would read differently
// from the walk (a trailing dot, a device's name, a stream) never reaches it
// (windowsPathRefusal). Last, the file's final path, which names every link resolved, must
// lie below the studio's: a folder swapped for a link between two opens cannot lead out.
#include <windows.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/confined_dir.hpp"
#include "platform/confined_path.hpp"
#include "platform/file_handle.hpp"
#include "platform/wide_text.hpp"

namespace tamsok::platform {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Error refused(std::string_view path, int err) { return Error::fromErrno(err, "open " + std::string(path)); }

// Opens `path` as itself, a reparse point included; folders open too.
UniqueHandle openAsItself(const std::wstring& path, DWORD access) {
  return UniqueHandle(::CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// Why the open handle is not what the walk may pass through (`folder`) or hand out: an
// errno value, or 0 when it is.
int unfit(HANDLE handle, bool folder) {
  if (::GetFileType(handle) != FILE_TYPE_DISK) return EACCES;  // a device or a pipe
  const auto info = fileInformation(handle);
  if (!info) return EACCES;
  if (isReparsePoint(info->dwFileAttributes)) return EACCES;
  const bool directory = (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (folder && !directory) return ENOTDIR;
  if (!folder && directory) return EISDIR;
  return 0;
}

bool sameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// The path of the folder open as `dir`, as long as that path still leads to it. Windows
// names a folder moved while open by where it is now; Wine by where it was opened, where
// another folder may stand by now, so the path is checked before the walk sets out on it.
std::optional<std::wstring> folderPath(HANDLE dir) {
  auto path = finalPath(dir);
  const auto held = fileInformation(dir);
  if (!path || !held) return std::nullopt;
  const UniqueHandle there = openAsItself(*path, FILE_READ_ATTRIBUTES);
  const auto found = there.valid() ? fileInformation(there.get()) : std::nullopt;
  if (!found || !sameFile(*found, *held)) return std::nullopt;
  return path;
}

bool isBelow(const std::wstring& path, const std::wstring& folder) {
  return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == L'\\';
}

}  // namespace

Result<ConfinedDir> ConfinedDir::open(const std::string& path) {
  UniqueHandle dir(::CreateFileW(widened(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!dir.valid()) return lastWindowsError("open " + path);
  const auto info = fileInformation(dir.get());
  if (!info) return lastWindowsError("open " + path);
  if ((info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Error::fromErrno(ENOTDIR, "open " + path);
  auto fd = descriptorOf(std::move(dir), true, "open " + path);
  if (!fd) return std::move(fd).error();
  return ConfinedDir(std::move(*fd));
}

Result<UniqueFd> ConfinedDir::openFile(std::string_view relativePath) const {
  if (relativePath.empty()) return refused(relativePath, ENOENT);
  if (windowsPathRefusal(relativePath)) return refused(relativePath, EACCES);
  const auto root = folderPath(handleOf(dir_.get()));
  if (!root) return refused(relativePath, ENOENT);

  std::wstring path = *root;
  for (std::string_view rest = relativePath;;) {
    const size_t slash = rest.find('/');
    path.append(L"\\").append(widened(rest.substr(0, slash)));
    const bool last = slash == std::string_view::npos;
    UniqueHandle opened = openAsItself(path, last ? GENERIC_READ : FILE_READ_ATTRIBUTES);
    if (!opened.valid()) return lastWindowsError("open " + std::string(relativePath));
    if (const int err = unfit(opened.get(), !last)) return refused(relativePath, err);
    if (!last) {
      rest.remove_prefix(slash + 1);
      continue;
    }
    const auto where = finalPath(opened.get());
    if (!where || !isBelow(*where, *root)) return refused(relativePath, EACCES);
    return descriptorOf(std::move(opened), true, "open " + std::string(relativePath));
  }
}

Result<FileContent> ConfinedDir::readFile(std::string_view relativePath, std::size_t limit) const {
  auto file = openFile(relativePath);
  if (!file) return std::move(file).error();
  return readRegularFile(file->get(), relativePath, limit);
}

bool ConfinedDir::stillHolds(std::string_view name, const FileStamp& stamp) const {
  if (windowsPathRefusal(name)) return false;
  const auto root = folderPath(handleOf(dir_.get()));
  if (!root) return false;
  // Followed wherever it leads, as elsewhere: only the file at its end is compared.
  const UniqueHandle entry(::CreateFileW((*root + L"\\" + widened(name)).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!entry.valid()) return false;
  const auto info = fileInformation(entry.get());
  return info && fileStamp(*info) == stamp;
}

}  // namespace tamsok::platform
