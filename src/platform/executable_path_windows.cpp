// Windows: the path the loader recorded for the executable at start, always absolute.
#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/executable_path.hpp"
#include "platform/wide_text.hpp"

namespace tamsok::platform {

Result<std::string> executablePath() {
  // A path may be as long as 32767 characters where long paths are enabled; the buffer
  // grows until the path fits, as GetModuleFileNameW says nothing of the length it needs.
  constexpr DWORD kLongestPath = 32768;
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return Error("cannot find executable path");
    if (length < path.size()) {
      path.resize(length);
      return narrowed(path);
    }
    if (path.size() >= kLongestPath) return Error("cannot find executable path");
    path.resize(std::min<std::size_t>(path.size() * 2, kLongestPath));
  }
}

}  // namespace tamsok::platform
