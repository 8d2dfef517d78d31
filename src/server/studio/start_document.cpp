#include "studio/start_document.hpp"

namespace tamsok::studio_server {

std::optional<std::string> injectPresenceTag(std::string_view document) {
  const size_t at = document.find(kHeadEndMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string page;
  page.reserve(document.size() + kPresenceTag.size());
  page.append(document.substr(0, at));
  page.append(kPresenceTag);
  page.append(document.substr(at));
  return page;
}

}  // namespace tamsok::studio_server
