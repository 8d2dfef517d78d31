// Presence tag injection.
#include "server/start_document.hpp"

namespace tamsok::server {

std::optional<std::string> injectPresenceTag(std::string_view document) {
  const size_t at = document.find(headEndMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string page;
  // The exact final size, so the three appends need no reallocation.
  page.reserve(document.size() + presenceTag.size());
  page.append(document.substr(0, at));
  page.append(presenceTag);
  // This half begins with the marker itself: "<head></head>" splits at 6, and the tag lands
  // between the two.
  page.append(document.substr(at));
  return page;
}

}  // namespace tamsok::server
