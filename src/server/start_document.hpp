// The start document: the studio's index.html with the presence script tag injected.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tamsok::server {

inline constexpr std::string_view headEndMarker = "</head>";
inline constexpr std::string_view presenceTag = "<script defer src=\"./_tamsok/tab.js\"></script>\n";

// The document with the tag placed before the first "</head>" (matched exactly, in this
// letter case); empty when there is none.
std::optional<std::string> injectPresenceTag(std::string_view document);

}  // namespace tamsok::server
