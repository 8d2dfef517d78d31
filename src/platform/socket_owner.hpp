// Who owns a listed TCP socket, as far as the system's list can tell. Linux and macOS list
// each socket's user id. Windows lists each socket's process, and its users are security
// identifiers, which no number carries: the listing compares the process's user with this
// process's own there and keeps only the answer, this user or another user. A process this
// program may not open counts as another user's, since Windows lets a user open their own.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>

namespace tamsok::platform {

class SocketOwner {
 public:
  // A user id converts: it is the owner Linux and macOS list.
  SocketOwner(std::uint32_t userId) : who_(userId) {}
  static SocketOwner thisUser() { return SocketOwner(Relative::thisUser); }
  static SocketOwner anotherUser() { return SocketOwner(Relative::anotherUser); }

  // Nothing for an owner told only by its relation to this user (Windows).
  [[nodiscard]] std::optional<std::uint32_t> userId() const;
  // The user id, or "this user" or "another user".
  [[nodiscard]] std::string text() const;

  // Two owners told only as "another user" count as one: neither is this user, which is all
  // that either says.
  friend bool operator==(const SocketOwner&, const SocketOwner&) = default;

 private:
  enum class Relative { thisUser, anotherUser };
  explicit SocketOwner(Relative relative) : who_(relative) {}

  std::variant<std::uint32_t, Relative> who_;
};

std::ostream& operator<<(std::ostream& out, const SocketOwner& owner);

}  // namespace tamsok::platform
