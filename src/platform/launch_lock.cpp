#include "platform/launch_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "base/paths.hpp"
#include "build_settings.hpp"

namespace tamsok::platform {

Result<LaunchLock> LaunchLock::tryTake(const std::string& path) {
  UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid()) return Error::fromErrno(errno, "open " + path);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return Error::fromErrno(errno, "stat " + path);
  if (info.st_uid != ::geteuid()) return Error::fromErrno(EPERM, path);
  // flock, not fcntl's record locks: those are the process's, and a second open of the same
  // file in this process would give them up.
  while (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return LaunchLock();
    if (errno != EINTR) return Error::fromErrno(errno, "flock " + path);
  }
  return LaunchLock(std::move(file));
}

std::string launchLockPath() {
  std::string_view folder = "/tmp";
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] == '/') {
      folder = value;
      break;
    }
  }
  return joinPath({folder, std::string(build::kBundleIdentifier) + ".launch-" + std::to_string(::geteuid()) + ".lock"});
}

}  // namespace tamsok::platform
