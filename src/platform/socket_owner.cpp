/*
 * Reads an owner's variant: text() tries userId() first, and operator<< prints whatever text()
 * gives.
 */
#include "platform/socket_owner.hpp"

#include <ostream>

namespace tamsok::platform {

std::optional<std::uint32_t> SocketOwner::userId() const {
  if (const auto* id = std::get_if<std::uint32_t>(&who_)) return *id;
  return std::nullopt;
}

std::string SocketOwner::text() const {
  if (const auto id = userId()) return std::to_string(*id);
  // No user id means the variant holds its only other alternative, so this std::get cannot throw.
  return std::get<Relative>(who_) == Relative::thisUser ? "this user" : "another user";
}

std::ostream& operator<<(std::ostream& out, const SocketOwner& owner) { return out << owner.text(); }

}  // namespace tamsok::platform
