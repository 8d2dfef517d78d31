// The owner question, the same on every system, over the system's list of TCP sockets. This
// process's own user is each system's (port_owner_posix.cpp, port_owner_windows.cpp).
#include "platform/port_owner.hpp"

#include <optional>
#include <string>

namespace tamsok::platform {
namespace {

// "users 1001 and 1002", "this user and another user".
std::string twoOwners(const SocketOwner& one, const SocketOwner& other) {
  const std::string both = one.text() + " and " + other.text();
  return one.userId() ? "users " + both : both;
}

// Takes the listed sockets one at a time, keeping only what the answer needs, so that a list
// of any size is asked without being held.
class LoopbackListenerOwner {
 public:
  explicit LoopbackListenerOwner(std::uint16_t port) : port_(port) {}

  void add(const TcpSocketEntry& s) {
    if (s.localPort != port_ || !s.listening) return;
    if (!s.loopback && !(s.anyAddress && s.takesIpv4)) return;
    if (!s.owner) {
      ownerMissing_ = true;
    } else if (!owner_) {
      owner_ = s.owner;
    } else if (*s.owner != *owner_) {
      otherOwner_ = s.owner;
    }
  }

  [[nodiscard]] Result<SocketOwner> owner() const {
    const std::string where = "the loopback address at port " + std::to_string(port_);
    if (ownerMissing_) return Error("a listener on " + where + " is listed without its owner");
    if (otherOwner_) {
      return Error("listeners on " + where + " belong to " + twoOwners(*owner_, *otherOwner_));
    }
    if (!owner_) return Error("no listener on " + where + " is listed");
    return *owner_;
  }

 private:
  std::uint16_t port_;
  bool ownerMissing_ = false;
  std::optional<SocketOwner> owner_, otherOwner_;
};

}  // namespace

Result<SocketOwner> listeningOwnerAmong(std::span<const TcpSocketEntry> sockets, std::uint16_t port) {
  LoopbackListenerOwner listeners(port);
  for (const TcpSocketEntry& s : sockets) listeners.add(s);
  return listeners.owner();
}

Result<SocketOwner> listeningOwner(std::uint16_t port) {
  LoopbackListenerOwner listeners(port);
  if (Status listed = visitTcpSockets([&listeners](const TcpSocketEntry& s) { listeners.add(s); }); !listed) {
    return std::move(listed).error();
  }
  return listeners.owner();
}

}  // namespace tamsok::platform
