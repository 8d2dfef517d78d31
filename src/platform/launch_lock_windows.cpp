// The launch lock on Windows: a byte range locked with LockFileEx on a file in the user's
// own folder. The lock belongs to the handle, as flock's belongs to the open file, so a
// second open in this process does not share it; closing the handle releases it, and no
// program this one starts inherits the handle.
#include "platform/launch_lock.hpp"

#include <windows.h>

#include <cerrno>
#include <string>

#include "base/product.hpp"
#include "build_settings.hpp"
#include "platform/file_handle.hpp"
#include "platform/wide_text.hpp"

namespace tamsok::platform {
namespace {

// An environment variable's value; empty when it is not set.
std::wstring environmentValue(const wchar_t* name) {
  std::wstring value(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    value.resize(length);  // too small: the size it needs, its terminating null counted
  }
}

std::wstring withoutTrailingSeparator(std::wstring folder) {
  while (folder.size() > 1 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  return folder;
}

// The folder of this program's files in the user's local application data, made when
// missing; empty when there is none.
std::wstring localFolder() {
  const std::wstring base = withoutTrailingSeparator(environmentValue(L"LOCALAPPDATA"));
  if (base.empty()) return {};
  std::wstring folder = base + L"\\" + widened(kProductName);
  if (!::CreateDirectoryW(folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) return {};
  return folder;
}

std::wstring temporaryFolder() {
  wchar_t temp[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
  if (length == 0 || length > MAX_PATH) return L".";
  return withoutTrailingSeparator(std::wstring(temp, length));
}

}  // namespace

Result<LaunchLock> LaunchLock::tryTake(const std::string& path) {
  // The file itself, never where a link in its place leads: one planted there could make
  // this open, and lock, a file of someone else's.
  UniqueHandle file(::CreateFileW(widened(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return lastWindowsError("open " + path);
  const auto info = fileInformation(file.get());
  if (!info) return lastWindowsError("stat " + path);
  if (isReparsePoint(info->dwFileAttributes)) return Error::fromErrno(ELOOP, "open " + path);
  OVERLAPPED whole{};
  if (!::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
    if (::GetLastError() == ERROR_LOCK_VIOLATION) return LaunchLock();
    return lastWindowsError("lock " + path);
  }
  auto fd = descriptorOf(std::move(file), false, "open " + path);
  if (!fd) return std::move(fd).error();
  return LaunchLock(std::move(*fd));
}

// %LOCALAPPDATA%\Tamso-K is the user's own; the temporary folder, where it is missing, is
// the user's own too unless the account has none of its own (a service's).
std::string launchLockPath() {
  std::wstring folder = localFolder();
  if (folder.empty()) folder = temporaryFolder();
  return narrowed(folder + L"\\" + widened(build::kBundleIdentifier) + L".launch.lock");
}

}  // namespace tamsok::platform
