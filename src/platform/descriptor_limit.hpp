// The descriptor limit of serve mode. Every open tab holds a socket, and a slow reader a
// socket and a file, for as long as it likes; desktop sessions often start programs with a
// soft limit of 256, which a few hundred such clients would exhaust. And what is free under
// it: serve mode builds its event loops only where they leave room for connections.
// On Windows the limit is the C runtime's fixed table of descriptors, which only files take
// (descriptor_limit_windows.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tamsok::platform {

// Raises the soft limit on open descriptors to the hard limit (capped where the platform
// refuses more than a fixed number). Best effort: on failure the limit stays as it was.
// Returns the soft limit in force afterwards (0 when it cannot be read).
std::uint64_t raiseDescriptorLimit();

// The lowest descriptor numbers not in use under the soft limit, lowest first, at most
// `count` of them: fewer when the limit leaves fewer free, none when it cannot be read.
// The system hands out the lowest free number, so these are the numbers the next
// descriptors made will take, as long as no other thread opens or closes one meanwhile.
std::vector<int> lowestFreeDescriptors(std::size_t count);

// Whether `fd` is open in this process.
bool descriptorOpen(int fd);

}  // namespace tamsok::platform
