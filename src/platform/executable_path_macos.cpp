// macOS: dyld records the path the process was started with.
#include <mach-o/dyld.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "platform/executable_path.hpp"

namespace tamsok::platform {

Result<std::string> executablePath() {
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buf(size + 1);
  if (size == 0 || _NSGetExecutablePath(buf.data(), &size) != 0 || buf[0] == '\0')
    return Error("cannot find executable path");
  std::string_view path(buf.data());
  if (path.front() == '/') return std::string(path);
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return Error::fromErrno(errno, "getwd");
  return absoluteExecutablePath(path, cwd);
}

}  // namespace tamsok::platform
