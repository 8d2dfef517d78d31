// The descriptor limit on Windows is the size of the C runtime's table of descriptors, the
// numbers that files opened here take: msvcrt.dll holds 2048 of them, the universal runtime
// 8192, and neither table grows past its size, so there is nothing to raise. _setmaxstdio
// changes the count of FILE streams, which the server does not use. Sockets and the event
// loop (an I/O completion port) are kernel handles outside the table and limited only by
// memory: a descriptor shortage here can only be one of files open at once.
#include "platform/descriptor_limit.hpp"

#include <io.h>

#include <cstdint>

namespace tamsok::platform {
namespace {

#ifdef _UCRT
constexpr int kDescriptorTableSize = 8192;
#else
constexpr int kDescriptorTableSize = 2048;
#endif

}  // namespace

std::uint64_t raiseDescriptorLimit() { return kDescriptorTableSize; }

std::vector<int> lowestFreeDescriptors(std::size_t count) {
  std::vector<int> free;
  for (int fd = 0; fd < kDescriptorTableSize && free.size() < count; ++fd) {
    if (!descriptorOpen(fd)) free.push_back(fd);
  }
  return free;
}

// -2 is 0, 1 or 2 kept for a standard stream that has no console: the number is taken.
bool descriptorOpen(int fd) { return ::_get_osfhandle(fd) != -1; }

}  // namespace tamsok::platform
