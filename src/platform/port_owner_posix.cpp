// Linux and macOS list each socket's user id, so this process's is its effective one.
#include <unistd.h>

#include "platform/port_owner.hpp"

namespace tamsok::platform {

SocketOwner effectiveUser() { return ::geteuid(); }

}  // namespace tamsok::platform
