// Content-type detection for content whose name gives no type: the WHATWG MIME Sniffing rules
// for identifying an unknown MIME type, with scriptable types (HTML, XML) sniffed.
#pragma once

#include <cstddef>
#include <string_view>

namespace tamsok::content {

// The most bytes from the start of the content that detection looks at.
inline constexpr std::size_t kSniffLength = 512;

// The content type of content that begins with `head` (bytes past kSniffLength are ignored).
// Text types carry "; charset=utf-8": "text/html; charset=utf-8", "text/xml; charset=utf-8",
// "text/plain; charset=utf-8"; binary content without a known signature is
// "application/octet-stream". Beyond the standard's table, font signatures are recognised too
// (the standard leaves them to font loads), since font files are typed only by detection here.
std::string_view sniffContentType(std::string_view head);

}  // namespace tamsok::content
