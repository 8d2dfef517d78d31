// WHATWG MIME Sniffing, "rules for identifying an unknown MIME type" with the sniff-scriptable
// flag set, followed table by table; every read is bounds-checked against the header given.
#include "content/sniff.hpp"

#include <cstdint>

namespace tamsok::content {
namespace {

using Bytes = std::string_view;

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kXml = "text/xml; charset=utf-8";
constexpr std::string_view kText = "text/plain; charset=utf-8";
constexpr std::string_view kBinary = "application/octet-stream";

std::uint8_t at(Bytes b, std::size_t i) { return static_cast<std::uint8_t>(b[i]); }

bool isWhitespaceByte(std::uint8_t c) { return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20; }
bool isTagTerminatingByte(std::uint8_t c) { return c == 0x20 || c == 0x3E; }
bool isBinaryDataByte(std::uint8_t c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

struct Pattern {
  Bytes bytes;
  Bytes mask;  // same length as bytes
  bool skipWhitespace = false;
  std::string_view type;
};

// The standard's pattern matching algorithm: optional leading whitespace bytes, then every
// byte ANDed with the mask must equal the pattern. `end`, when given, receives the position
// after the match.
bool matches(Bytes input, const Pattern& p, std::size_t* end = nullptr) {
  if (input.size() < p.bytes.size()) return false;
  std::size_t s = 0;
  if (p.skipWhitespace) {
    while (s < input.size() && isWhitespaceByte(at(input, s))) ++s;
  }
  if (input.size() - s < p.bytes.size()) return false;
  for (std::size_t i = 0; i < p.bytes.size(); ++i, ++s) {
    if ((at(input, s) & at(p.mask, i)) != at(p.bytes, i)) return false;
  }
  if (end) *end = s;
  return true;
}

template <std::size_t N>
std::string_view firstMatch(Bytes input, const Pattern (&table)[N]) {
  for (const Pattern& p : table) {
    if (matches(input, p)) return p.type;
  }
  return {};
}

// Tag names of the scriptable table; letters compare without regard to case (mask 0xDF),
// every other byte exactly, and a tag-terminating byte (space or ">") must follow.
constexpr std::string_view kHtmlTags[] = {
    "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
    "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};

bool matchesHtmlTag(Bytes input, std::string_view tag) {
  char mask[16] = {};
  for (std::size_t i = 0; i < tag.size(); ++i) {
    mask[i] = (tag[i] >= 'A' && tag[i] <= 'Z') ? '\xDF' : '\xFF';
  }
  std::size_t end = 0;
  // The pattern includes the terminating byte, so the length test counts it.
  if (input.size() < tag.size() + 1) return false;
  if (!matches(input, {tag, Bytes(mask, tag.size()), true, {}}, &end)) return false;
  return end < input.size() && isTagTerminatingByte(at(input, end));
}

constexpr Pattern kScriptable[] = {
    {"<?xml", "\xFF\xFF\xFF\xFF\xFF", true, kXml},
    {"%PDF-", "\xFF\xFF\xFF\xFF\xFF", false, "application/pdf"},
};

constexpr Pattern kTextSignatures[] = {
    {"%!PS-Adobe-", "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", false, "application/postscript"},
    {Bytes("\xFE\xFF\x00\x00", 4), Bytes("\xFF\xFF\x00\x00", 4), false, kText},  // UTF-16BE BOM
    {Bytes("\xFF\xFE\x00\x00", 4), Bytes("\xFF\xFF\x00\x00", 4), false, kText},  // UTF-16LE BOM
    {Bytes("\xEF\xBB\xBF\x00", 4), Bytes("\xFF\xFF\xFF\x00", 4), false, kText},  // UTF-8 BOM
};

constexpr Pattern kImages[] = {
    {Bytes("\x00\x00\x01\x00", 4), "\xFF\xFF\xFF\xFF", false, "image/x-icon"},
    {Bytes("\x00\x00\x02\x00", 4), "\xFF\xFF\xFF\xFF", false, "image/x-icon"},
    {"BM", "\xFF\xFF", false, "image/bmp"},
    {"GIF87a", "\xFF\xFF\xFF\xFF\xFF\xFF", false, "image/gif"},
    {"GIF89a", "\xFF\xFF\xFF\xFF\xFF\xFF", false, "image/gif"},
    {Bytes("RIFF\x00\x00\x00\x00WEBPVP", 14), Bytes("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF", 14),
     false, "image/webp"},
    {"\x89PNG\r\n\x1A\n", "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", false, "image/png"},
    {"\xFF\xD8\xFF", "\xFF\xFF\xFF", false, "image/jpeg"},
};

constexpr Pattern kAudioVideo[] = {
    {Bytes("FORM\x00\x00\x00\x00\x41IFF", 12), Bytes("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF", 12), false,
     "audio/aiff"},
    {"ID3", "\xFF\xFF\xFF", false, "audio/mpeg"},
    {Bytes("OggS\x00", 5), "\xFF\xFF\xFF\xFF\xFF", false, "application/ogg"},
    {Bytes("MThd\x00\x00\x00\x06", 8), "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", false, "audio/midi"},
    {Bytes("RIFF\x00\x00\x00\x00\x41VI ", 12), Bytes("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF", 12), false,
     "video/avi"},
    {Bytes("RIFF\x00\x00\x00\x00WAVE", 12), Bytes("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF", 12), false,
     "audio/wave"},
};

constexpr Pattern kFonts[] = {
    {Bytes("\x00\x01\x00\x00", 4), "\xFF\xFF\xFF\xFF", false, "font/ttf"},
    {"OTTO", "\xFF\xFF\xFF\xFF", false, "font/otf"},
    {"ttcf", "\xFF\xFF\xFF\xFF", false, "font/collection"},
    {"wOFF", "\xFF\xFF\xFF\xFF", false, "font/woff"},
    {"wOF2", "\xFF\xFF\xFF\xFF", false, "font/woff2"},
};

constexpr Pattern kArchives[] = {
    {"\x1F\x8B\x08", "\xFF\xFF\xFF", false, "application/x-gzip"},
    {"PK\x03\x04", "\xFF\xFF\xFF\xFF", false, "application/zip"},
    {Bytes("Rar!\x1A\x07\x00", 7), "\xFF\xFF\xFF\xFF\xFF\xFF\xFF", false, "application/x-rar-compressed"},
};

std::uint32_t bigEndian32(Bytes b, std::size_t i) {
  return static_cast<std::uint32_t>(at(b, i)) << 24 | static_cast<std::uint32_t>(at(b, i + 1)) << 16 |
         static_cast<std::uint32_t>(at(b, i + 2)) << 8 | static_cast<std::uint32_t>(at(b, i + 3));
}

// "matches the signature for MP4": an "ftyp" box naming the "mp4" brand, major or compatible.
bool matchesMp4(Bytes s) {
  if (s.size() < 12) return false;
  const std::uint32_t boxSize = bigEndian32(s, 0);
  if (s.size() < boxSize || boxSize % 4 != 0) return false;
  if (s.substr(4, 4) != "ftyp") return false;
  if (s.substr(8, 3) == "mp4") return true;
  for (std::size_t read = 16; read < boxSize && read + 3 <= s.size(); read += 4) {
    if (s.substr(read, 3) == "mp4") return true;
  }
  return false;
}

// "matches the signature for WebM": an EBML header whose DocType element (0x42 0x82) holds
// "webm", possibly preceded by zero bytes, within the first 38 bytes.
bool matchesWebm(Bytes s) {
  const std::size_t length = s.size();
  if (length < 4 || s.substr(0, 4) != "\x1A\x45\xDF\xA3") return false;
  for (std::size_t iter = 4; iter < length && iter < 38; ++iter) {
    if (iter + 1 >= length || at(s, iter) != 0x42 || at(s, iter + 1) != 0x82) continue;
    iter += 2;
    if (iter >= length) return false;
    // The element size is an EBML variable-length integer; its length is one plus the number
    // of leading zero bits of its first byte, at most 8.
    std::size_t numberSize = 1;
    for (std::uint8_t mask = 0x80; numberSize < 8 && (at(s, iter) & mask) == 0; mask >>= 1) ++numberSize;
    iter += numberSize;
    if (iter >= length - 4) return false;
    std::size_t p = iter;
    while (p < length && at(s, p) == 0x00) ++p;
    return p + 4 <= length && s.substr(p, 4) == "webm";
  }
  return false;
}

// "matches the signature for MP3 without ID3": two consecutive MPEG audio layer III frame
// headers, the second where the first one's frame size puts it. The frame arithmetic is that
// of MPEG audio (MPEG-1: 144 × bitrate / rate; MPEG-2 and 2.5: 72 ×, with their own bitrate
// table and halved or quartered rates), which the standard's steps mean to express.
struct Mp3Header {
  bool valid = false;
  std::size_t frameSize = 0;
};

Mp3Header mp3Header(Bytes s, std::size_t at0) {
  if (at0 + 4 > s.size()) return {};
  const std::uint8_t b1 = at(s, at0 + 1), b2 = at(s, at0 + 2);
  if (at(s, at0) != 0xFF || (b1 & 0xE0) != 0xE0) return {};
  const unsigned layer = (b1 & 0x06) >> 1;
  if (layer != 1) return {};  // 0 is reserved; only layer III (coded 1) is MP3
  const unsigned bitrateIndex = (b2 & 0xF0) >> 4;
  const unsigned rateIndex = (b2 & 0x0C) >> 2;
  if (bitrateIndex == 15 || rateIndex == 3) return {};
  const unsigned version = (b1 & 0x18) >> 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5, 1: reserved
  if (version == 1) return {};
  static constexpr unsigned kMpeg1Rates[] = {0,      32000,  40000,  48000,  56000,  64000,  80000, 96000,
                                             112000, 128000, 160000, 192000, 224000, 256000, 320000};
  static constexpr unsigned kMpeg2Rates[] = {0,     8000,  16000, 24000,  32000,  40000,  48000, 56000,
                                             64000, 80000, 96000, 112000, 128000, 144000, 160000};
  static constexpr unsigned kSampleRates[] = {44100, 48000, 32000};
  const unsigned bitrate = version == 3 ? kMpeg1Rates[bitrateIndex] : kMpeg2Rates[bitrateIndex];
  unsigned rate = kSampleRates[rateIndex];
  if (version == 2) rate /= 2;
  if (version == 0) rate /= 4;
  const unsigned scale = version == 3 ? 144 : 72;
  std::size_t size = static_cast<std::size_t>(bitrate) * scale / rate;
  if ((b2 & 0x02) != 0) ++size;  // padding slot
  return {true, size};
}

bool matchesMp3WithoutId3(Bytes s) {
  const Mp3Header first = mp3Header(s, 0);
  if (!first.valid || first.frameSize < 4 || first.frameSize > s.size()) return false;
  return mp3Header(s, first.frameSize).valid;
}

// Embedded OpenType: "LP" at offset 34. That alone would also catch ordinary text, so the
// header before it must hold binary bytes, as the version field of every such font does.
bool matchesEmbeddedOpenType(Bytes s) {
  if (s.size() < 36 || s.substr(34, 2) != "LP") return false;
  for (std::size_t i = 0; i < 34; ++i) {
    if (isBinaryDataByte(at(s, i))) return true;
  }
  return false;
}

}  // namespace

std::string_view sniffContentType(std::string_view head) {
  if (head.size() > kSniffLength) head = head.substr(0, kSniffLength);

  for (std::string_view tag : kHtmlTags) {
    if (matchesHtmlTag(head, tag)) return kHtml;
  }
  if (auto t = firstMatch(head, kScriptable); !t.empty()) return t;
  if (auto t = firstMatch(head, kTextSignatures); !t.empty()) return t;
  if (auto t = firstMatch(head, kImages); !t.empty()) return t;
  if (auto t = firstMatch(head, kAudioVideo); !t.empty()) return t;
  if (matchesMp4(head)) return "video/mp4";
  if (matchesWebm(head)) return "video/webm";
  if (matchesMp3WithoutId3(head)) return "audio/mpeg";
  if (auto t = firstMatch(head, kFonts); !t.empty()) return t;
  if (matchesEmbeddedOpenType(head)) return "application/vnd.ms-fontobject";
  if (auto t = firstMatch(head, kArchives); !t.empty()) return t;
  for (char c : head) {
    if (isBinaryDataByte(static_cast<std::uint8_t>(c))) return kBinary;
  }
  return kText;
}

}  // namespace tamsok::content
