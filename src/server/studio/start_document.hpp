// The start document: the studio's index.html with the presence script tag injected.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/product.hpp"
#include "platform/confined_dir.hpp"

namespace tamsok::studio_server {

// The studio's file the start document is made from; the studio serves it at "/" and under
// its own name.
inline constexpr std::string_view kStartDocumentName = "index.html";

inline constexpr std::string_view kHeadEndMarker = "</head>";

// The largest index.html read at start; a larger one fails the start.
inline constexpr std::size_t kStartDocumentLimit = std::size_t{16} * 1024 * 1024;

// The start document as served, and the studio's file it was made from. Any other name
// that reaches that file (a letter case that the file system ignores, a hard link, a link
// inside the studio) would deliver it without its tag, so the studio refuses those; and a
// studio folder that no longer holds that file as it was read has been replaced or removed
// under the server (a package upgrade or removal, an install that copies over it in place),
// so its pages are refused rather than mixed.
struct StartDocument {
  std::string page;
  // Empty where a page comes from nowhere on disk (the server's own tests).
  std::optional<platform::FileStamp> source;
};

// The document with the tag placed before the first "</head>" (matched exactly, in this
// letter case); empty when there is none.
std::optional<std::string> injectPresenceTag(std::string_view document);

}  // namespace tamsok::studio_server
