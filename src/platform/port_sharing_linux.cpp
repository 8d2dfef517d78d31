// Linux refuses to bind an address while another socket listens on every address at the
// same port, SO_REUSEADDR or not, so there is nothing to list.
#include "platform/port_sharing.hpp"

namespace tamsok::platform {

Result<std::vector<TcpSocketEntry>> tcpSocketsWhereBindCannotTell() { return std::vector<TcpSocketEntry>{}; }

}  // namespace tamsok::platform
