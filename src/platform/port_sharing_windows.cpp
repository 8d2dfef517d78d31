// Windows refuses a bind with SO_EXCLUSIVEADDRUSE, as the server binds there, while another
// socket listens at the port on the address or on every address, so there is nothing to
// list.
#include "platform/port_sharing.hpp"

namespace tamsok::platform {

Result<std::vector<TcpSocketEntry>> tcpSocketsWhereBindCannotTell() { return std::vector<TcpSocketEntry>{}; }

}  // namespace tamsok::platform
