// macOS binds beside a program that listens on every address at the port: the kernel's list
// of sockets has to tell.
#include "platform/port_sharing.hpp"

namespace tamsok::platform {

Result<std::vector<TcpSocketEntry>> tcpSocketsWhereBindCannotTell() { return tcpSockets(); }

}  // namespace tamsok::platform
