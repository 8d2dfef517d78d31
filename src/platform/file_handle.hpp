// Windows' file handles where the platform layer meets them: owned, made into the C
// runtime's descriptors that the rest of the program holds, and asked what they name.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"
#include "platform/unique_fd.hpp"

namespace tamsok::platform {

// Ownership of a handle that stays a handle: closed exactly once, on every path.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.handle_, INVALID_HANDLE_VALUE));
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  [[nodiscard]] HANDLE get() const { return handle_; }
  [[nodiscard]] bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  void reset(HANDLE handle = INVALID_HANDLE_VALUE) {
    if (valid()) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// The error of the Win32 call that just failed, with `context` in front.
Error lastWindowsError(std::string_view context);

// The handle of the descriptor `fd`; INVALID_HANDLE_VALUE when it has none.
HANDLE handleOf(int fd);

// A descriptor that owns `handle` from now on; closing it closes the handle. `readOnly`
// for a handle opened for reading only.
Result<UniqueFd> descriptorOf(UniqueHandle handle, bool readOnly, std::string_view context);

// What GetFileInformationByHandle tells of the handle's file; nothing when it cannot.
std::optional<BY_HANDLE_FILE_INFORMATION> fileInformation(HANDLE handle);

// The file's path as the system resolves it now (GetFinalPathNameByHandleW, with its drive
// letter and "\\?\" in front), every link followed and every name in its stored case;
// nothing when it cannot be had.
std::optional<std::wstring> finalPath(HANDLE handle);

// Whether the attributes name a reparse point: a symbolic link, a junction, or a file of
// some other reparse tag that the system resolves in its own way.
inline bool isReparsePoint(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

}  // namespace tamsok::platform

#endif
