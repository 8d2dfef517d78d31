// Windows' file handles where the platform layer meets them: owned, made into the C
// runtime's descriptors that the rest of the program holds, and asked what they name.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/unique_fd.hpp"
#include "platform/unique_handle.hpp"
#include "platform/windows_error.hpp"

namespace tamsok::platform {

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
