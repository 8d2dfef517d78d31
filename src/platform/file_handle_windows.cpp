#include "platform/file_handle.hpp"

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <string>
#include <system_error>

namespace tamsok::platform {

Error windowsError(DWORD code, std::string_view context) {
  return Error::fromCode(std::error_code(static_cast<int>(code), std::system_category()), context);
}

HANDLE handleOf(int fd) {
  // _get_osfhandle reports a number that is not open as -1; 0 to 2 without a console as -2.
  const intptr_t handle = ::_get_osfhandle(fd);
  return handle == -1 || handle == -2 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(handle);
}

Result<UniqueFd> descriptorOf(UniqueHandle handle, bool readOnly, std::string_view context) {
  // Binary, said outright rather than left to the runtime's default mode (_fmode), where
  // text would turn CR LF into LF and stop at a Ctrl-Z.
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), (readOnly ? _O_RDONLY : 0) | _O_BINARY);
  if (fd < 0) return Error::fromErrno(errno, context);
  handle.release();
  return UniqueFd(fd);
}

std::optional<BY_HANDLE_FILE_INFORMATION> fileInformation(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return std::nullopt;
  return info;
}

std::optional<std::wstring> finalPath(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return std::nullopt;
    // Too small a buffer gives the size needed, its terminating null counted.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length);
  }
}

}  // namespace tamsok::platform
