#include "platform/descriptor_limit.hpp"

#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace tamsok::platform {

std::uint64_t raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  rlim_t wanted = limit.rlim_max;
#if defined(__APPLE__)
  // setrlimit refuses a soft limit above OPEN_MAX there, even when the hard limit is
  // "unlimited".
  wanted = std::min<rlim_t>(wanted, OPEN_MAX);
#endif
  if (wanted > limit.rlim_cur) {
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = wanted;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) limit.rlim_cur = before;
  }
  return limit.rlim_cur;
}

std::vector<int> lowestFreeDescriptors(std::size_t count) {
  std::vector<int> free;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return free;
  // Asked of each number in turn, so that the look costs no descriptor of its own (a
  // listing of /proc/self/fd would, and may find none free).
  const rlim_t end = std::min<rlim_t>(limit.rlim_cur, INT_MAX);
  for (int fd = 0; static_cast<rlim_t>(fd) < end && free.size() < count; ++fd) {
    if (!descriptorOpen(fd)) free.push_back(fd);
  }
  return free;
}

bool descriptorOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

}  // namespace tamsok::platform
