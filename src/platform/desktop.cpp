// What the desktop variants share: trimming a tool's answer, making a text readable for a
// tool that insists on UTF-8.
#include "platform/desktop.hpp"

#include <array>

namespace tamsok::platform {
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

// The length of the valid UTF-8 sequence at the start of text (RFC 3629 §4), or 0.
size_t validSequenceAt(std::string_view text) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80;   // the bounds of the second byte, which rule out overlong
  unsigned char high = 0xBF;  // forms, surrogates and values above U+10FFFF
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

std::string readableText(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string readable;
  readable.reserve(text.size());
  while (!text.empty()) {
    size_t n = validSequenceAt(text);
    if (n > 0) {
      readable.append(text.substr(0, n));
    } else {
      const auto b = static_cast<unsigned char>(text.front());
      readable += "\\x";
      readable += kHex[b >> 4];
      readable += kHex[b & 0xF];
      n = 1;
    }
    text.remove_prefix(n);
  }
  return readable;
}

std::string_view trimUnicodeSpace(std::string_view text) {
  while (size_t n = spaceAt<false>(text)) text.remove_prefix(n);
  while (size_t n = spaceAt<true>(text)) text.remove_suffix(n);
  return text;
}

}  // namespace tamsok::platform
