// The property-list reader on expat. Expat checks the syntax, the UTF-8 and the characters
// XML allows; the handlers here refuse what expat would otherwise tolerate (entity
// declarations, entities it cannot resolve, other versions and encodings) and stop at the
// root's end tag.
#include "update/plist.hpp"

#include <expat.h>

#include "base/ascii.hpp"
#include "platform/file_io.hpp"

namespace tamsok::update {
namespace {

XmlName splitName(const XML_Char* qualified) {
  std::string_view name(qualified);
  auto colon = name.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == name.size()) return {"", std::string(name)};
  return {std::string(name.substr(0, colon)), std::string(name.substr(colon + 1))};
}

bool isUtf8Name(std::string_view encoding) { return equalsIgnoringAsciiCase(encoding, "utf-8"); }

// True when every "&" in the raw markup starts a numeric reference or one of the five
// predefined entities. Expat quietly drops an unknown entity in an attribute value when
// the document names an external DTD it has not read; this catches it.
bool onlyKnownReferences(std::string_view markup) {
  for (auto amp = markup.find('&'); amp != std::string_view::npos; amp = markup.find('&', amp + 1)) {
    auto rest = markup.substr(amp + 1);
    bool known = false;
    for (std::string_view ok : {"#", "amp;", "lt;", "gt;", "quot;", "apos;"}) {
      known = known || rest.starts_with(ok);
    }
    if (!known) return false;
  }
  return true;
}

class PlistParser {
 public:
  explicit PlistParser(std::string_view document) : document_(document) {}
  PlistParser(const PlistParser&) = delete;
  PlistParser& operator=(const PlistParser&) = delete;
  ~PlistParser() {
    if (parser_ != nullptr) XML_ParserFree(parser_);
  }

  std::optional<Dict> run() {
    // A UTF-16 byte order mark would make expat switch encodings whatever it was told.
    if (document_.starts_with("\xFE\xFF") || document_.starts_with("\xFF\xFE")) return std::nullopt;
    // Telling expat the encoding keeps it from guessing UTF-16 from the first bytes; the
    // declared encoding is checked in onDeclaration.
    parser_ = XML_ParserCreate("UTF-8");
    if (parser_ == nullptr) return std::nullopt;
    XML_SetUserData(parser_, this);
    XML_SetXmlDeclHandler(parser_, onDeclaration);
    XML_SetElementHandler(parser_, onStart, onEnd);
    XML_SetCharacterDataHandler(parser_, onText);
    XML_SetEntityDeclHandler(parser_, onEntityDeclaration);
    XML_SetUnparsedEntityDeclHandler(parser_, onUnparsedEntityDeclaration);
    XML_SetSkippedEntityHandler(parser_, onSkippedEntity);
    XML_SetAttlistDeclHandler(parser_, onAttributeDeclaration);
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);

    // The whole input in one call, marked final: running out of bytes before the root's
    // end is an error. (XML_Parse takes an int length; the input is far below that.)
    XML_Parse(parser_, document_.data(), static_cast<int>(document_.size()), XML_TRUE);
    if (refused_ || !finished_) return std::nullopt;
    return std::move(dict_);
  }

 private:
  static PlistParser& self(void* userData) { return *static_cast<PlistParser*>(userData); }

  void refuse() {
    if (stopped()) return;
    refused_ = true;
    XML_StopParser(parser_, XML_FALSE);
  }
  [[nodiscard]] bool stopped() const { return refused_ || finished_; }

  // The raw bytes of the markup that raised the current event.
  std::string_view currentMarkup() const {
    auto index = XML_GetCurrentByteIndex(parser_);
    auto count = XML_GetCurrentByteCount(parser_);
    if (index < 0 || count <= 0 || static_cast<size_t>(index) > document_.size()) return {};
    return document_.substr(static_cast<size_t>(index), static_cast<size_t>(count));
  }

  static void XMLCALL onDeclaration(void* userData, const XML_Char* version, const XML_Char* encoding,
                                    int /*standalone*/) {
    auto& p = self(userData);
    if (version != nullptr && std::string_view(version) != "1.0") p.refuse();
    if (encoding != nullptr && !isUtf8Name(encoding)) p.refuse();
  }

  static void XMLCALL onStart(void* userData, const XML_Char* name, const XML_Char** /*attributes*/) {
    auto& p = self(userData);
    if (p.stopped()) return;
    if (!onlyKnownReferences(p.currentMarkup())) return p.refuse();
    ++p.depth_;
    if (p.depth_ == 2) {
      p.inDict_ = splitName(name).local == "dict";
    } else if (p.depth_ == 3 && p.inDict_) {
      p.dict_.fields.push_back(Field{splitName(name), {}});
    }
  }

  static void XMLCALL onEnd(void* userData, const XML_Char* /*name*/) {
    auto& p = self(userData);
    if (p.stopped()) return;
    --p.depth_;
    if (p.depth_ == 1) p.inDict_ = false;
    if (p.depth_ == 0) {
      // The root has ended: nothing after it is read.
      p.finished_ = true;
      XML_StopParser(p.parser_, XML_FALSE);
    }
  }

  static void XMLCALL onText(void* userData, const XML_Char* text, int length) {
    auto& p = self(userData);
    if (p.stopped() || p.depth_ != 3 || !p.inDict_) return;
    p.dict_.fields.back().text.append(text, static_cast<size_t>(length));
  }

  static void XMLCALL onEntityDeclaration(void* userData, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                          const XML_Char*, const XML_Char*, const XML_Char*) {
    self(userData).refuse();
  }
  static void XMLCALL onUnparsedEntityDeclaration(void* userData, const XML_Char*, const XML_Char*, const XML_Char*,
                                                  const XML_Char*, const XML_Char*) {
    self(userData).refuse();
  }
  static void XMLCALL onSkippedEntity(void* userData, const XML_Char*, int) { self(userData).refuse(); }
  // An attribute default in the internal subset: expat points at its quoted literal.
  // When the literal cannot be found, the document is refused rather than trusted.
  static void XMLCALL onAttributeDeclaration(void* userData, const XML_Char*, const XML_Char*, const XML_Char*,
                                             const XML_Char* defaultValue, int) {
    auto& p = self(userData);
    if (defaultValue == nullptr) return;
    auto index = XML_GetCurrentByteIndex(p.parser_);
    if (index < 0 || static_cast<size_t>(index) >= p.document_.size()) return p.refuse();
    auto rest = p.document_.substr(static_cast<size_t>(index));
    auto close = rest.empty() || (rest[0] != '"' && rest[0] != '\'') ? std::string_view::npos : rest.find(rest[0], 1);
    if (close == std::string_view::npos || !onlyKnownReferences(rest.substr(0, close))) p.refuse();
  }

  std::string_view document_;
  XML_Parser parser_ = nullptr;
  int depth_ = 0;
  bool inDict_ = false;  // the open root child is a "dict"
  bool finished_ = false;
  bool refused_ = false;
  Dict dict_;
};

}  // namespace

std::optional<Dict> parsePlist(std::string_view document) { return PlistParser(document).run(); }

std::optional<Dict> readPlist(int fd) {
  const auto document = platform::readUpTo(fd, kPlistReadLimit);
  if (!document) return std::nullopt;
  return parsePlist(*document);
}

}  // namespace tamsok::update
