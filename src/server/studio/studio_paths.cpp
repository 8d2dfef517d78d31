// Path rules for studio files. They keep requests to plain relative names; confinement to
// the studio directory is the directory handle's job, not these string checks.
#include "studio/studio_paths.hpp"

#include <cstdint>

namespace tamsok::studio_server {

bool isValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<std::uint8_t>(text[i]);
    size_t extra;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto cc = static_cast<std::uint8_t>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += extra + 1;
  }
  return true;
}

bool isValidStudioFilePath(std::string_view filePath) {
  if (!isValidUtf8(filePath)) return false;
  if (filePath.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return false;
  if (filePath == ".") return true;
  size_t pos = 0;
  for (;;) {
    size_t slash = filePath.find('/', pos);
    std::string_view element =
        filePath.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    if (element.empty() || element == "." || element == "..") return false;
    if (slash == std::string_view::npos) return true;
    pos = slash + 1;
  }
}

}  // namespace tamsok::studio_server
