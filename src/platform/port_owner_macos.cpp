// macOS: the owner of another user's socket is not known to an unprivileged process, so
// the launch treats every server on the port as this user's own.
#include "platform/port_owner.hpp"

namespace tamsok::platform {

std::optional<std::uint32_t> listeningOwner(std::uint16_t /*port*/) { return std::nullopt; }

}  // namespace tamsok::platform
