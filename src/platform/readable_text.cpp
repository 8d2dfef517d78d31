#include "platform/readable_text.hpp"

#include <cstddef>

namespace tamsok::platform {
namespace {

// The length of the valid UTF-8 sequence at the start of text (RFC 3629 §4), or 0.
std::size_t validSequenceAt(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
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
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// Whether the valid sequence of n bytes at the start of text is a control character: C0,
// DEL, or C1 (U+0080-U+009F, encoded as 0xC2 0x80-0x9F).
bool isControl(std::string_view text, std::size_t n) {
  const auto lead = static_cast<unsigned char>(text.front());
  if (n == 1) return lead < 0x20 || lead == 0x7F;
  return n == 2 && lead == 0xC2 && static_cast<unsigned char>(text[1]) <= 0x9F;
}

void appendEscaped(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
}

}  // namespace

std::string readableText(std::string_view text, LineBreaks lineBreaks) {
  std::string readable;
  readable.reserve(text.size());
  while (!text.empty()) {
    std::size_t n = validSequenceAt(text);
    if (n == 0) {
      appendEscaped(readable, text.substr(0, 1));
      n = 1;
    } else if (isControl(text, n) && !(text.front() == '\n' && lineBreaks == LineBreaks::kept)) {
      appendEscaped(readable, text.substr(0, n));
    } else {
      readable.append(text.substr(0, n));
    }
    text.remove_prefix(n);
  }
  return readable;
}

}  // namespace tamsok::platform
