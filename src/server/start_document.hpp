// The start document: the studio's index.html with the presence script tag injected.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/product.hpp"

namespace tamsok::server {

inline constexpr std::string_view kHeadEndMarker = "</head>";

// The document with the tag placed before the first "</head>" (matched exactly, in this
// letter case); empty when there is none.
std::optional<std::string> injectPresenceTag(std::string_view document);

}  // namespace tamsok::server
