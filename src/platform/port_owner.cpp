// The owner question, the same on every system, over the system's list of TCP sockets.
#include "platform/port_owner.hpp"

#include <unistd.h>

#include <optional>
#include <string>

namespace tamsok::platform {
namespace {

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

  [[nodiscard]] Result<std::uint32_t> owner() const {
    const std::string where = "the loopback address at port " + std::to_string(port_);
    if (ownerMissing_) return Error("a listener on " + where + " is listed without its owner");
    if (otherOwner_) {
      return Error("listeners on " + where + " belong to users " + std::to_string(*owner_) + " and " +
                   std::to_string(*otherOwner_));
    }
    if (!owner_) return Error("no listener on " + where + " is listed");
    return *owner_;
  }

 private:
  std::uint16_t port_;
  bool ownerMissing_ = false;
  std::optional<std::uint32_t> owner_, otherOwner_;
};

}  // namespace

Result<std::uint32_t> listeningOwnerAmong(std::span<const TcpSocketEntry> sockets, std::uint16_t port) {
  LoopbackListenerOwner listeners(port);
  for (const TcpSocketEntry& s : sockets) listeners.add(s);
  return listeners.owner();
}

Result<std::uint32_t> listeningOwner(std::uint16_t port) {
  LoopbackListenerOwner listeners(port);
  if (Status listed = visitTcpSockets([&listeners](const TcpSocketEntry& s) { listeners.add(s); }); !listed) {
    return std::move(listed).error();
  }
  return listeners.owner();
}

std::uint32_t effectiveUser() { return ::geteuid(); }

}  // namespace tamsok::platform
