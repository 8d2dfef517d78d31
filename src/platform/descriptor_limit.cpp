#include "platform/descriptor_limit.hpp"

#include <sys/resource.h>

#include <algorithm>

#if defined(__APPLE__)
#include <climits>  // OPEN_MAX
#endif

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

}  // namespace tamsok::platform
