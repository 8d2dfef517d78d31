// A strict reader for the XML property list of an installed bundle. It keeps only what the
// installed-copy check needs: the children of the root's "dict" elements with their own
// text. Any doubt about the document makes it unreadable.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsok::update {

// An element name split at its colon: "key" has no space, "p:key" the space "p".
struct XmlName {
  std::string space;
  std::string local;
};

// One child element of a root-level "dict": its name and its own character data (the
// text directly inside it, references resolved, CDATA included, line ends normalised,
// the text of nested elements and of comments left out).
struct Field {
  XmlName name;
  std::string text;
};

// The children of every root-level "dict" element, in document order.
struct Dict {
  std::vector<Field> fields;
};

// No more than this many bytes of a property list are ever read.
inline constexpr std::size_t kPlistReadLimit = 131072;

// Reads the document from the given bytes, which end the input. Unreadable (nullopt): a
// syntax error; a declaration with a version other than "1.0" or an encoding other than
// UTF-8 (any letter case); UTF-16 input; invalid UTF-8 or a character XML does not allow;
// any entity declaration, and a reference to any entity but the five predefined ones
// (numeric character references are fine); input that ends before the root's end tag.
// Reading stops at the root's end tag: what follows is never looked at. No DTD is loaded.
std::optional<Dict> parsePlist(std::string_view document);

// As parsePlist on the first kPlistReadLimit bytes read from the descriptor (or all of
// them when there are fewer); a read error makes the document unreadable. Parsing, not
// reading, stops at the root's end tag. The descriptor stays the caller's.
std::optional<Dict> readPlist(int fd);

}  // namespace tamsok::update
