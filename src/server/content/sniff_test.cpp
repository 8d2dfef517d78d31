/*
 * Pins the content type detected for given opening bytes, comparing whole type strings, charset
 * included. Most tests hand a table of labelled heads to one shared loop, and the last one calls
 * the detector directly with long strings to probe its length limit. Near misses sit beside the
 * matches: a malformed or truncated signature must fall through to plain text or to the binary
 * type, depending on its bytes.
 */
#include "content/sniff.hpp"

#include <string>

#include <gtest/gtest.h>

namespace tamsok::content {
namespace {

using namespace std::string_literals;

const std::string kHtml = "text/html; charset=utf-8";
const std::string kXml = "text/xml; charset=utf-8";
const std::string kText = "text/plain; charset=utf-8";
// Also the expected result for a near miss of a binary signature, whose control bytes keep it from
// passing as text.
const std::string kBinary = "application/octet-stream";

// `gap` is the distance from the first frame header to the second and must be at least 4, or the
// subtraction wraps around. The frame length is 144 * 128000 / 44100, rounded down to 417, so
// mp3Frames(417) is 421 bytes long with its second header at offset 417.
std::string mp3Frames(std::size_t gap) {  // MPEG-1 layer III, 128 kbit/s, 44.1 kHz: 417-byte frames
  return "\xFF\xFB\x90\x00"s + std::string(gap - 4, '\0') + "\xFF\xFB\x90\x00"s;
}

// An EBML header whose DocType element (42 82, length 4) holds "webm" at offsets 12 to 15.
const std::string kWebm = "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm\x42\x87\x81\x02"s;

struct Case {
  const char* what;
  // A head containing a zero byte needs the `s` literal; converted from a plain literal, it would
  // end at the first zero.
  std::string head;
  std::string type;
};

// EXPECT_EQ lets the loop go on after a mismatch, so one run reports each failing row by its
// label.
void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(sniffContentType(c.head), c.type) << c.what;
}

// A tag counts only when a space or ">" follows it, so "<html" at the end of input and "<br/>"
// stay text. Leading whitespace is skipped for tags and "<?xml", but not for "%PDF-".
TEST(Sniff, ScriptableSignatures) {
  check({
      {"doctype", "<!DOCTYPE html>\n<html>", kHtml},
      {"doctype any case", "<!doctype HtMl>", kHtml},
      {"leading whitespace", " \t\n\x0C\r<html>", kHtml},
      {"html tag", "<HTML lang=ko>", kHtml},
      {"head", "<head>", kHtml},
      {"script", "<script src=x>", kHtml},
      {"iframe", "<iframe>", kHtml},
      {"h1", "<h1>", kHtml},
      {"div", "<div>", kHtml},
      {"font", "<font>", kHtml},
      {"table", "<table>", kHtml},
      {"a", "<a href=x>", kHtml},
      {"style", "<style>", kHtml},
      {"title", "<title>", kHtml},
      {"b", "<b>", kHtml},
      {"body", "<body>", kHtml},
      {"br", "<br>", kHtml},
      {"p", "<p>", kHtml},
      {"comment", "<!-- note -->", kHtml},
      {"tag without terminating byte", "<html", kText},
      {"tag followed by a letter", "<htmlx>", kText},
      {"tag followed by a slash", "<br/>", kText},
      {"text before the tag", "x<html>", kText},
      {"vertical tab is not whitespace", "\x0B<html>", kBinary},
      {"xml", "<?xml version=\"1.0\"?>", kXml},
      {"xml after whitespace", "\n <?xml", kXml},
      {"xml is case-sensitive", "<?XML", kText},
      {"pdf", "%PDF-1.7\n", "application/pdf"},
      {"pdf admits no whitespace", " %PDF-1.7", kText},
  });
}

// A byte order mark outranks the binary check: three of these heads contain a zero byte and are
// still text.
TEST(Sniff, TextSignaturesAndBoms) {
  check({
      {"postscript", "%!PS-Adobe-3.0\n", "application/postscript"},
      {"utf-16be bom", "\xFE\xFF\x00\x41"s, kText},
      {"utf-16le bom", "\xFF\xFE\x41\x00"s, kText},
      {"utf-8 bom", "\xEF\xBB\xBF\x00"s, kText},
      {"utf-8 bom then text", "\xEF\xBB\xBFhello", kText},
  });
}

TEST(Sniff, Images) {
  check({
      {"icon", "\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
      {"cursor", "\x00\x00\x02\x00\x01\x00"s, "image/x-icon"},
      {"bmp", "BM\x36\x00\x00\x00"s, "image/bmp"},
      {"gif87a", "GIF87a", "image/gif"},
      {"gif89a", "GIF89a\x01\x00"s, "image/gif"},
      {"webp", "RIFF\x24\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"png", "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR"s, "image/png"},
      {"jpeg", "\xFF\xD8\xFF\xE0\x00\x10JFIF"s, "image/jpeg"},
  });
}

// The ftyp rows turn on the big-endian box size in the first four bytes: 0x18 is 24, the full
// length of the head, while 0x400 exceeds the 16 bytes given and 0x0E is 14, not a multiple of 4.
// For MP3, a gap of 400 leaves zeros at offset 417, where the next header is due, and cutting at
// 420 keeps only three of its four bytes.
TEST(Sniff, AudioAndVideo) {
  check({
      {"aiff", "FORM\x00\x00\x10\x00\x41IFF"s, "audio/aiff"},
      {"id3 mp3", "ID3\x04\x00"s, "audio/mpeg"},
      {"ogg", "OggS\x00\x02"s, "application/ogg"},
      {"midi", "MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
      {"avi", "RIFF\x00\x10\x00\x00\x41VI LIST"s, "video/avi"},
      {"wave", "RIFF\x24\x08\x00\x00WAVEfmt "s, "audio/wave"},
      {"mp4 major brand", "\x00\x00\x00\x18\x66typmp42\x00\x00\x00\x00mp42isom"s, "video/mp4"},
      {"mp4 compatible brand", "\x00\x00\x00\x18\x66typisom\x00\x00\x02\x00isommp41"s, "video/mp4"},
      {"ftyp box larger than the header", "\x00\x00\x04\x00\x66typmp42\x00\x00\x00\x00"s, kBinary},
      {"ftyp box size not a multiple of 4", "\x00\x00\x00\x0E\x66typmp42\x00\x00\x00\x00"s, kBinary},
      {"ftyp without mp4 brand", "\x00\x00\x00\x18\x66typqt  \x00\x00\x00\x00qt  qt  "s, kBinary},
      {"webm", kWebm, "video/webm"},
      {"matroska is not webm", "\x1A\x45\xDF\xA3\x9F\x42\x82\x88matroska\x42\x87"s, kBinary},
      {"webm cut short", kWebm.substr(0, 15), kBinary},
      {"mp3 without id3", mp3Frames(417), "audio/mpeg"},
      {"mp3 second frame misplaced", mp3Frames(400) + std::string(100, '\0'), kBinary},
      {"mp3 second frame beyond the header", mp3Frames(417).substr(0, 420), kBinary},
  });
}

// The embedded OpenType head puts "LP" at offset 8 + 4 + 22 = 34. The next row has "LP" at the
// same offset after plain letters, so those two letters alone must not decide the type.
TEST(Sniff, FontsAndArchives) {
  check({
      {"truetype", "\x00\x01\x00\x00\x00\x10"s, "font/ttf"},
      {"opentype", "OTTO\x00\x0B"s, "font/otf"},
      {"collection", "ttcf\x00\x01"s, "font/collection"},
      {"woff", "wOFF\x00\x01\x00\x00"s, "font/woff"},
      {"woff2", "wOF2\x00\x01\x00\x00"s, "font/woff2"},
      {"embedded opentype", std::string(8, '\x01') + "\x01\x00\x02\x00"s + std::string(22, '\0') + "LP",
       "application/vnd.ms-fontobject"},
      {"LP at 34 in plain text", std::string(34, 'x') + "LP and more", kText},
      {"gzip", "\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"zip", "PK\x03\x04\x14\x00"s, "application/zip"},
      {"rar", "Rar!\x1A\x07\x00\xCF"s, "application/x-rar-compressed"},
  });
}

// Empty input counts as text, and so do UTF-8 bytes above 0x7F without a byte order mark. Escape
// (0x1B) is accepted while its neighbour 0x1C makes the content binary.
TEST(Sniff, TextOrBinary) {
  check({
      {"empty", "", kText},
      {"ascii", "hello, world\n", kText},
      {"utf-8 korean", "탐소 스튜디오\n", kText},
      {"escape and form feed are text", "\x1B[0m\x0C\r\n", kText},
      {"nul", "a\x00b"s, kBinary},
      {"control byte", "abc\x01", kBinary},
      {"vertical tab", "a\x0B\x62", kBinary},
      {"0x1c", "a\x1C", kBinary},
  });
}

TEST(Sniff, LooksAtTheFirst512BytesOnly) {
  std::string late(600, 'a');
  // Offset 550 lies past the 512 bytes examined, so this zero must not matter; the one at offset
  // 100 below must.
  late[550] = '\0';
  EXPECT_EQ(sniffContentType(late), kText);
  late[100] = '\0';
  EXPECT_EQ(sniffContentType(late), kBinary);
  // A signature hidden behind 512 bytes of whitespace is not seen.
  EXPECT_EQ(sniffContentType(std::string(512, ' ') + "<html>"), kText);
  // The tag fills offsets 505 to 510, so its closing ">" is still within the limit.
  EXPECT_EQ(sniffContentType(std::string(505, ' ') + "<html>"), kHtml);
}

}  // namespace
}  // namespace tamsok::content
