#include "support/descriptors.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

namespace tamsok::test_support {

int socketNotInherited(int family) {
#ifdef SOCK_CLOEXEC
  return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
#else
  const int fd = ::socket(family, SOCK_STREAM, 0);
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#endif
}

int acceptNotInherited(int listener) {
#ifdef SOCK_CLOEXEC
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
#else
  const int fd = ::accept(listener, nullptr, nullptr);
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#endif
}
namespace {

int entriesOf(const std::string& directory) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return -1;
  int n = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++n;
  }
  ::closedir(dir);
  return n;
}

}  // namespace

int openDescriptorCount() {
  const int n = entriesOf("/proc/self/fd");
  return n < 0 ? n : n - 1;
}

int openDescriptorCount(pid_t pid) { return entriesOf("/proc/" + std::to_string(pid) + "/fd"); }

DescriptorShortage::DescriptorShortage(int free) {
  if (::getrlimit(RLIMIT_NOFILE, &before_) != 0) return;
  // The limit goes just above the free-th unused descriptor number (or onto the first
  // unused one when none may be free), so the ones below it are all that can be opened.
  int found = 0;
  rlim_t limit = 0;
  for (int fd = 0; static_cast<rlim_t>(fd) < before_.rlim_cur; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    if (found == free) {
      limit = static_cast<rlim_t>(fd);
      break;
    }
    ++found;
  }
  if (limit == 0) return;
  rlimit lowered = before_;
  lowered.rlim_cur = limit;
  applied_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
}

DescriptorShortage::~DescriptorShortage() {
  if (applied_) ::setrlimit(RLIMIT_NOFILE, &before_);
}

}  // namespace tamsok::test_support
