// Errors of Win32 calls as the program's Error values, their cause Windows' own code.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <string_view>

#include "base/result.hpp"

namespace tamsok::platform {

// The error `code` (a GetLastError value), with `context` in front.
Error windowsError(DWORD code, std::string_view context);

// The error of the Win32 call that just failed, with `context` in front.
inline Error lastWindowsError(std::string_view context) { return windowsError(::GetLastError(), context); }

}  // namespace tamsok::platform

#endif
