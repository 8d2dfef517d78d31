/*
 * Checks parsePlist through two tables of named documents, one of readable input and one of
 * refused input. Both send each document through describe(), which flattens the result into one
 * string, so a row needs only a text to compare with. A refused document gives "unreadable", while
 * a readable one without fields gives an empty string, so the two outcomes can't be confused. The
 * small builders above the tests wrap a body in a complete property list or widen ASCII text to
 * UTF-16.
 */
#include "update/plist.hpp"

#include <string>

#include <gtest/gtest.h>

namespace tamsok::update {
namespace {

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
// Names an external DTD that the parser never loads. That matters for the refusals: with an unread
// DTD, expat reports an undeclared entity in text as skipped and drops one in an attribute value,
// instead of raising an error, so such rows depend on the parser's own handlers.
const std::string kDoctype =
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";

std::string plist(std::string_view body) {
  // The line breaks around the body are text at depth 2 (root 1, dict 2). onText keeps text only
  // at depth 3, so they appear in no expected string.
  return kDeclaration + kDoctype + "<plist version=\"1.0\">\n<dict>\n" + std::string(body) + "\n</dict>\n</plist>\n";
}

// The fields as "local=text" lines, or "unreadable".
std::string describe(std::string_view document) {
  auto dict = parsePlist(document);
  if (!dict) return "unreadable";
  std::string out;
  for (const auto& field : dict->fields) {
    // The closing "|" keeps a field with empty text visible: <true/> gives "true=|". The space and
    // its colon appear only for a prefixed name, as in "p:key=k|".
    out += (field.name.space.empty() ? "" : field.name.space + ":") + field.name.local + "=" + field.text + "|";
  }
  return out;
}

// Widens each character to two bytes by adding a zero byte, which is right for ASCII only: "<"
// becomes 00 3C in big-endian order and 3C 00 in little-endian order. With a byte order mark the
// parser refuses the text before it creates expat; without one, expat meets the zero bytes while
// reading UTF-8.
std::string utf16(std::string_view ascii, bool bigEndian, bool bom) {
  std::string out;
  if (bom) out += bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : ascii) {
    // Braces pick the initializer-list constructor, which stores exactly these two characters, the
    // zero included. Parentheses would mean a count and a fill character.
    out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
  }
  return out;
}

TEST(ParsePlist, ReadsTheChildrenOfRootLevelDictsWithTheirOwnText) {
  struct Case {
    std::string name, document, fields;
  };
  // The expected strings follow from the parser's depth counter. In "a<b>inner</b>c", the letters
  // a and c are at depth 3 and are appended to the same field, while "inner" is at depth 4 and is
  // dropped. Children of the array are at depth 3 too, but inDict_ is false there, so they add no
  // field.
  const Case cases[] = {
      {"plain", plist("<key>A</key><string>1.8.0</string>"), "key=A|string=1.8.0|"},
      {"white space kept, line ends normalised", plist("<key> A </key><string>\r\n x\r y \n</string>"),
       "key= A |string=\n x\n y \n|"},
      {"references and CDATA", plist("<string>&lt;&amp;&gt;&quot;&apos;&#x41;&#66;<![CDATA[<&>]]></string>"),
       "string=<&>\"'AB<&>|"},
      {"nested text and comments left out", plist("<string>a<b>inner</b>c<!-- note -->d</string>"), "string=acd|"},
      {"nested dict is one field", plist("<key>D</key><dict><key>inner</key><string>x</string></dict>"),
       "key=D|dict=|"},
      {"self-closing elements", plist("<key>B</key><true/><key>C</key><string/>"), "key=B|true=|key=C|string=|"},
      {"several dicts, other root children skipped",
       kDeclaration +
           "<plist><dict><key>A</key></dict><array><key>no</key></array><dict><string>s</string></dict></plist>",
       "key=A|string=s|"},
      {"any root name, attributes ignored", "<root a='1' b=\"&amp;\"><dict x='y'><key>k</key></dict></root>", "key=k|"},
      {"namespace prefixes", "<p:plist xmlns:p='urn:x'><p:dict><p:key>k</p:key><string>v</string></p:dict></p:plist>",
       "p:key=k|string=v|"},
      {"no declaration", "<plist><dict><key>k</key></dict></plist>", "key=k|"},
      {"declaration without encoding", "<?xml version='1.0'?><plist><dict/></plist>", ""},
      {"encoding in lower case", "<?xml version=\"1.0\" encoding=\"utf-8\"?><plist><dict><key>k</key></dict></plist>",
       "key=k|"},
      {"encoding in mixed case", "<?xml version='1.0' encoding='Utf-8' standalone='yes'?><plist><dict/></plist>", ""},
      {"UTF-8 byte order mark", "\xEF\xBB\xBF" + kDeclaration + "<plist><dict><key>k</key></dict></plist>", "key=k|"},
      {"Korean text", plist("<key>이름</key><string>탐소크</string>"), "key=이름|string=탐소크|"},
      {"whatever follows the root is never read", "<plist><dict><key>k</key></dict></plist><<<&bogus; \xFF garbage",
       "key=k|"},
      {"internal subset without entities",
       kDeclaration + "<!DOCTYPE plist SYSTEM \"x.dtd\" [<!ELEMENT plist ANY><!ATTLIST plist v CDATA 'a&amp;b&#65;'>]>"
                      "<plist><dict><key>k</key></dict></plist>",
       "key=k|"},
      {"deep nesting inside a field",
       plist("<string>" +
             [] {
               // The 5000 open tags raise the depth from 3 to 5003 and the same number of end tags
               // bring it back to 3, so the "t" that follows still belongs to the string field. If
               // the two loops differed, the document would no longer be well-formed.
               std::string deep;
               for (int i = 0; i < 5000; ++i) deep += "<a>";
               for (int i = 0; i < 5000; ++i) deep += "</a>";
               return deep;
             }() +
             "t</string>"),
       "string=t|"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(c.document), c.fields) << c.name;
}

TEST(ParsePlist, RefusesDocumentsItCannotTrust) {
  // Each entity repeats the one before it ten times, so &i; stands for 10^8 copies of "lol", or
  // 300,000,000 characters. None of that is built: the handler for entity declarations stops the
  // parser at the first one.
  const std::string billionLaughs = kDeclaration +
                                    "<!DOCTYPE plist [\n"
                                    " <!ENTITY a \"lol\">\n"
                                    " <!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n"
                                    " <!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n"
                                    " <!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n"
                                    " <!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">\n"
                                    " <!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">\n"
                                    " <!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">\n"
                                    " <!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">\n"
                                    " <!ENTITY i \"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">\n"
                                    "]>\n<plist><dict><key>&i;</key></dict></plist>";
  // With the three outer elements, the depth reaches 20003 and no end tag follows. The input is
  // passed to expat as final, so running out of bytes is an error and finished_ stays false.
  std::string deepUnclosed = kDeclaration + "<plist><dict><string>";
  for (int i = 0; i < 20000; ++i) deepUnclosed += "<a>";

  struct Case {
    std::string name, document;
  };
  // The rows are refused at different points: some by expat itself, such as bad syntax, bad UTF-8
  // or forbidden characters, others by the handlers, such as "UTF8" without its hyphen or an
  // entity that is declared but never used. The binary row passes its length, because a plain C
  // string would end at the first zero byte.
  const Case cases[] = {
      {"empty", ""},
      {"declaration only", kDeclaration},
      {"binary property list", std::string("bplist00\xD1\x01\x02QAQB\x08\x0B\x0D\0\0\0\0\0\0\x01\x01", 26)},
      {"version 1.1", "<?xml version=\"1.1\" encoding=\"UTF-8\"?><plist><dict/></plist>"},
      {"encoding UTF8", "<?xml version=\"1.0\" encoding=\"UTF8\"?><plist><dict/></plist>"},
      {"encoding ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist><dict/></plist>"},
      {"encoding US-ASCII", "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><plist><dict/></plist>"},
      {"declared UTF-16 written in UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><plist><dict/></plist>"},
      {"UTF-16LE with BOM", utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?><plist><dict/></plist>", false, true)},
      {"UTF-16BE with BOM", utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?><plist><dict/></plist>", true, true)},
      {"UTF-16 with BOM, no declaration", utf16("<plist><dict/></plist>", false, true)},
      {"UTF-16LE without BOM",
       utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?><plist><dict/></plist>", false, false)},
      {"UTF-16 declaring UTF-8",
       utf16("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist><dict/></plist>", false, true)},
      {"billion laughs", billionLaughs},
      {"entity declared, never used", kDeclaration + "<!DOCTYPE plist [<!ENTITY x \"y\">]><plist><dict/></plist>"},
      {"parameter entity", kDeclaration + "<!DOCTYPE plist [<!ENTITY % p \"\">]><plist><dict/></plist>"},
      {"external entity",
       kDeclaration +
           "<!DOCTYPE plist [<!ENTITY x SYSTEM \"/etc/passwd\">]><plist><dict><key>&x;</key></dict></plist>"},
      {"undeclared entity", plist("<key>&nbsp;</key>")},
      {"undeclared entity, no DTD", "<plist><dict><key>&nbsp;</key></dict></plist>"},
      {"undeclared entity in an attribute", kDeclaration + kDoctype + "<plist version=\"&v;\"><dict/></plist>"},
      {"undeclared entity in an attribute default",
       kDeclaration + "<!DOCTYPE plist SYSTEM \"x.dtd\" [<!ATTLIST plist v CDATA \"&v;\">]><plist><dict/></plist>"},
      {"reference to a forbidden character", plist("<string>&#0;</string>")},
      {"reference to a control character", plist("<string>&#x1;</string>")},
      {"raw control character", plist("<string>a\x01z</string>")},
      {"invalid UTF-8 in text", plist("<string>\xC3\x28</string>")},
      {"overlong UTF-8", plist("<string>\xC0\xAF</string>")},
      {"invalid UTF-8 in a name", plist("<ke\xFFy>k</ke\xFFy>")},
      {"invalid UTF-8 in an attribute", "<plist v='\xE2\x82'><dict/></plist>"},
      {"truncated inside the root", plist("<key>k</key>").substr(0, 150)},
      {"root never closed", kDeclaration + "<plist><dict><key>k</key></dict>"},
      {"mismatched tags", "<plist><dict><key>k</string></dict></plist>"},
      {"deeply nested, never closed", deepUnclosed},
      {"second declaration", "<plist><?xml version='1.0'?><dict/></plist>"},
      {"text before the root", "hello<plist><dict/></plist>"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(c.document), "unreadable") << c.name;
}

}  // namespace
}  // namespace tamsok::update
