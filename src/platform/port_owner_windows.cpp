// Windows' list tells each listener's user only as this user or another one
// (tcp_sockets_windows.cpp), so this process's user is the former.
#include "platform/port_owner.hpp"

namespace tamsok::platform {

SocketOwner effectiveUser() { return SocketOwner::thisUser(); }

}  // namespace tamsok::platform
