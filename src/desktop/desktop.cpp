// What the desktop variants share: trimming a tool's answer (readable_text.cpp makes a text
// readable for a tool that insists on UTF-8).
#include "desktop/desktop.hpp"

#include <array>

namespace tamsok::desktop {
namespace {

// The UTF-8 encodings of the white space characters beyond ASCII (the first is U+0085).
// Each begins with a lead byte, so none can be the tail of another character: matching
// them at either end of the text is exact without decoding the rest.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\xC2\x85", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
    "\u2007",   "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

bool asciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The length of the white space character that the text starts (or ends) with; 0 if none.
template <bool AtEnd>
size_t spaceAt(std::string_view text) {
  if (text.empty()) return 0;
  if (asciiSpace(AtEnd ? text.back() : text.front())) return 1;
  auto matches = [&](std::string_view space) { return AtEnd ? text.ends_with(space) : text.starts_with(space); };
  for (auto space : kWideSpaces) {
    if (matches(space)) return space.size();
  }
  return 0;
}

}  // namespace

std::string_view trimUnicodeSpace(std::string_view text) {
  while (size_t n = spaceAt<false>(text)) text.remove_prefix(n);
  while (size_t n = spaceAt<true>(text)) text.remove_suffix(n);
  return text;
}

}  // namespace tamsok::desktop
