// Linux: the kernel records the path given to execve in the auxiliary vector (AT_EXECFN).
// /proc/self/exe is not used because it resolves symbolic links.
#include <sys/auxv.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/executable_path.hpp"

namespace tamsok::platform {

Result<std::string> executablePath() {
  // getauxval hands every value back as an integer, pointers included.
  const auto* recorded = reinterpret_cast<const char*>(getauxval(AT_EXECFN));  // NOLINT(performance-no-int-to-ptr)
  if (recorded == nullptr || *recorded == '\0') return Error("cannot find executable path");
  std::string_view path(recorded);
  if (path.front() == '/') return std::string(path);
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return Error::fromErrno(errno, "getwd");
  return absoluteExecutablePath(path, cwd);
}

}  // namespace tamsok::platform
