// The descriptor limit of serve mode. Every open tab holds a socket, and a slow reader a
// socket and a file, for as long as it likes; desktop sessions often start programs with a
// soft limit of 256, which a few hundred such clients would exhaust.
#pragma once

#include <cstdint>

namespace tamsok::platform {

// Raises the soft limit on open descriptors to the hard limit (capped where the platform
// refuses more than a fixed number). Best effort: on failure the limit stays as it was.
// Returns the soft limit in force afterwards.
std::uint64_t raiseDescriptorLimit();

}  // namespace tamsok::platform
