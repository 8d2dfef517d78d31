/*
 * Maps a file name's extension to a content type, starting from a compiled-in list that the host's
 * type files then extend or override. The host is read in one of two ways: the first readable
 * globs2 file only fills gaps in the list, and if none can be read, the mime.types files overwrite
 * entries. Both parsers store through put, which drops unusable extensions and completes text
 * types. Lookups expect the extension with its dot, as extensionOf returns it, and try the exact
 * spelling before the lower-cased one.
 */
#include "content/mime_types.hpp"

#include <array>
#include <optional>
#include <utility>

#include "base/ascii.hpp"
#include "platform/file_io.hpp"

namespace tamsok::content {
namespace {

// Begins with its own separator, so withCharset can append it directly to a bare type.
constexpr std::string_view kUtf8 = "; charset=utf-8";

// Every text type carries "; charset=utf-8"; no other type has a parameter.
constexpr std::pair<std::string_view, std::string_view> kBuiltIn[] = {
    {".ai", "application/postscript"},
    {".apk", "application/vnd.android.package-archive"},
    {".apng", "image/apng"},
    {".avif", "image/avif"},
    {".bin", "application/octet-stream"},
    {".bmp", "image/bmp"},
    {".com", "application/x-msdownload"},
    {".css", "text/css; charset=utf-8"},
    {".csv", "text/csv; charset=utf-8"},
    {".doc", "application/msword"},
    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {".ehtml", "text/html; charset=utf-8"},
    {".eml", "message/rfc822"},
    {".eps", "application/postscript"},
    {".exe", "application/vnd.microsoft.portable-executable"},
    {".flac", "audio/flac"},
    {".gif", "image/gif"},
    {".gz", "application/gzip"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/vnd.microsoft.icon"},
    {".ics", "text/calendar; charset=utf-8"},
    {".jfif", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".m4a", "audio/mp4"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".mp3", "audio/mpeg"},
    {".mp4", "video/mp4"},
    {".oga", "audio/ogg"},
    {".ogg", "audio/ogg"},
    {".ogv", "video/ogg"},
    {".opus", "audio/ogg"},
    {".pdf", "application/pdf"},
    {".pjp", "image/jpeg"},
    {".pjpeg", "image/jpeg"},
    {".png", "image/png"},
    {".ppt", "application/vnd.ms-powerpoint"},
    {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {".ps", "application/postscript"},
    {".rdf", "application/rdf+xml"},
    {".rtf", "application/rtf"},
    {".shtml", "text/html; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".text", "text/plain; charset=utf-8"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".txt", "text/plain; charset=utf-8"},
    {".vtt", "text/vtt; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".wav", "audio/wav"},
    {".weba", "audio/webm"},
    {".webm", "video/webm"},
    {".webp", "image/webp"},
    {".xbl", "text/xml; charset=utf-8"},
    {".xbm", "image/x-xbitmap"},
    {".xht", "application/xhtml+xml"},
    {".xhtml", "application/xhtml+xml"},
    {".xls", "application/vnd.ms-excel"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {".xml", "text/xml; charset=utf-8"},
    {".xsl", "text/xml; charset=utf-8"},
    {".zip", "application/zip"},
};

// Order is precedence: loading stops at the first of these that can be read.
constexpr std::array<std::string_view, 2> kGlobs2Files = {"/usr/local/share/mime/globs2", "/usr/share/mime/globs2"};
// Unlike the globs2 files, all of these that can be read are applied in turn, so a later file wins
// for an extension that both name.
constexpr std::array<std::string_view, 4> kMimeTypesFiles = {"/etc/mime.types", "/etc/apache2/mime.types",
                                                             "/etc/apache/mime.types", "/etc/httpd/conf/mime.types"};

// The needle must be given in lower case, as only the haystack is lowered.
bool containsNoCase(std::string_view haystack, std::string_view needle) {
  return asciiLowered(haystack).find(needle) != std::string::npos;
}

// Host files may name text types without a character set; the studio's text is UTF-8.
std::string withCharset(std::string_view type) {
  // The type keeps its spelling; lowering serves the tests only. "text/plain" becomes "text/plain;
  // charset=utf-8", while "Text/HTML; Charset=x" stays as it is.
  std::string t(type);
  if (asciiLowered(type).starts_with("text/") && !containsNoCase(type, "charset=")) t += kUtf8;
  return t;
}

// Far more than any real type file (Debian's globs2 is under 100 KiB).
constexpr std::size_t kTypeFileLimit = std::size_t{16} * 1024 * 1024;

// A failed read is reported only as empty, without its reason, so the loader can go on to the next
// candidate.
std::optional<std::string> readWholeFile(std::string_view path) {
  auto file = platform::readRegularFile(std::string(path), kTypeFileLimit);
  if (!file) return std::nullopt;
  return std::move(file->bytes);
}

// Calls f(line) for every line of the text.
template <class F>
void forEachLine(std::string_view text, F f) {
  // Blank lines are passed on as empty views. A last line without a newline is still delivered,
  // and a final newline adds no extra empty line. Each view points into the text.
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

// No '\n' here, since forEachLine has already split on it.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

// The result keeps the dot and starts at the last one: "a.tar.gz" gives ".gz", "README" gives an
// empty view.
std::string_view extensionOf(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
}

// Entries go in without put, so the list itself has to spell out the charset of its text types.
ExtensionTable ExtensionTable::builtIn() {
  ExtensionTable table;
  for (const auto& [ext, type] : kBuiltIn) table.types_.emplace(ext, type);
  return table;
}

std::string_view ExtensionTable::find(std::string_view extension) const {
  if (extension.empty()) return {};
  // Keys from host files keep their case, so a ".C" entry can differ from ".c"; lowering first
  // would make it unreachable. ".PNG" misses here and is found below as ".png".
  if (auto it = types_.find(extension); it != types_.end()) return it->second;
  // Extensions are short: lower-cased on the stack, unless one is not.
  char small[32];
  // Declared outside the branch because the lowered view may point into it until the second lookup
  // is done.
  std::string large;
  std::string_view lowered;
  if (extension.size() <= sizeof small) {
    for (std::size_t i = 0; i < extension.size(); ++i) small[i] = asciiLower(extension[i]);
    lowered = std::string_view(small, extension.size());
  } else {
    large = asciiLowered(extension);
    lowered = large;
  }
  if (auto it = types_.find(lowered); it != types_.end()) return it->second;
  return {};
}

void ExtensionTable::put(std::string extension, std::string_view type, bool replace) {
  // A lone "." is not an extension; a mime.types word that is just a dot ends up here and is
  // dropped.
  if (extension.size() < 2 || type.empty()) return;
  if (replace) {
    types_[std::move(extension)] = withCharset(type);
  } else {
    types_.try_emplace(std::move(extension), withCharset(type));
  }
}

// Reads lines of the form weight:type:glob, with optional flags after another colon. Nothing is
// stored until the whole content is read, because a later line can still outweigh an earlier one
// or make it ambiguous.
void ExtensionTable::addGlobs2(std::string_view content) {
  // The best (highest-weight) types of each extension in the file. Several different types at
  // the best weight make the extension ambiguous (".otf" is both an OpenDocument template and a
  // font), and the glob database leaves such a name to content detection; so does this table.
  struct Best {
    // Below every weight that can be parsed, so the first line for an extension is taken even at
    // weight 0.
    long weight = -1;
    std::string type;
    bool ambiguous = false;
  };
  std::map<std::string, Best, std::less<>> best;
  forEachLine(content, [&best](std::string_view line) {
    if (line.empty() || line.front() == '#') return;
    const auto c1 = line.find(':');
    if (c1 == std::string_view::npos) return;
    const auto c2 = line.find(':', c1 + 1);
    if (c2 == std::string_view::npos) return;
    const std::string_view weightText = line.substr(0, c1);
    const std::string_view type = line.substr(c1 + 1, c2 - c1 - 1);
    std::string_view glob = line.substr(c2 + 1);
    glob = glob.substr(0, glob.find(':'));  // flags follow
    // Only "*.ext": one leading star, then a dot and a name without glob characters or dots.
    if (glob.size() < 3 || glob[0] != '*' || glob[1] != '.') return;
    const std::string_view ext = glob.substr(1);
    // The search starts at 1 to pass over the extension's own dot. "*.tar.gz" is skipped, as
    // extensionOf would only ever ask for ".gz".
    if (ext.find_first_of("*?[]\\.", 1) != std::string_view::npos) return;
    if (type.find('/') == std::string_view::npos || type.find_first_of(" \t") != std::string_view::npos) return;
    // Weights run from 0 to 100.
    if (weightText.empty() || weightText.size() > 3 ||
        weightText.find_first_not_of("0123456789") != std::string_view::npos) {
      return;
    }
    // At most three digits get this far, so the sum cannot overflow.
    long weight = 0;
    for (char c : weightText) weight = weight * 10 + (c - '0');
    Best& b = best[std::string(ext)];
    // A heavier line also clears the ambiguity: after 50:a/x and 50:b/y for one extension, 60:c/z
    // leaves c/z as the clear choice. Repeating the same type at the same weight is no conflict.
    if (weight > b.weight) {
      b = {weight, std::string(type), false};
    } else if (weight == b.weight && type != b.type) {
      b.ambiguous = true;
    }
  });
  for (const auto& [ext, b] : best) {
    // Without replacing, so a built-in type stands even where the glob file says otherwise.
    if (!b.ambiguous) put(ext, b.type, /*replace=*/false);
  }
}

// Each line is a type followed by its extensions, separated by whitespace; a '#' anywhere cuts off
// the rest.
void ExtensionTable::setFromMimeTypes(std::string_view content) {
  forEachLine(content, [this](std::string_view line) {
    std::string_view rest = line.substr(0, line.find('#'));
    // Takes the next word off the front of the rest; an empty word means the line is used up,
    // which ends the loop over extensions.
    auto nextWord = [&rest]() {
      while (!rest.empty() && isSpace(rest.front())) rest.remove_prefix(1);
      std::size_t n = 0;
      while (n < rest.size() && !isSpace(rest[n])) ++n;
      const std::string_view word = rest.substr(0, n);
      rest.remove_prefix(n);
      return word;
    };
    const std::string_view type = nextWord();
    // Also passes over blank and comment-only lines, whose first word is empty.
    if (type.find('/') == std::string_view::npos) return;
    for (std::string_view ext = nextWord(); !ext.empty(); ext = nextWord()) {
      // "png" and ".png" both end up as the key ".png".
      if (ext.front() == '.') ext.remove_prefix(1);
      // Appended rather than "." + std::string(ext): GCC 12 at -O3 (the Windows build) warns
      // of an overlapping copy inside that operator+ that cannot happen.
      std::string extension(1, '.');
      extension += ext;
      // Replaces, so these files override the built-in list and later lines override earlier ones.
      put(std::move(extension), type, /*replace=*/true);
    }
  });
}

ExtensionTable loadExtensionTable(std::span<const std::string_view> globs2Candidates,
                                  std::span<const std::string_view> mimeTypesFiles) {
  ExtensionTable table = ExtensionTable::builtIn();
  for (std::string_view path : globs2Candidates) {
    if (auto content = readWholeFile(path)) {
      table.addGlobs2(*content);
      // Returns even if the file added nothing: one readable globs2 file rules out both the other
      // candidates and the mime.types files.
      return table;
    }
  }
  for (std::string_view path : mimeTypesFiles) {
    if (auto content = readWholeFile(path)) table.setFromMimeTypes(*content);
  }
  return table;
}

ExtensionTable loadHostExtensionTable() { return loadExtensionTable(kGlobs2Files, kMimeTypesFiles); }

}  // namespace tamsok::content
