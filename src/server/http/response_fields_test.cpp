/*
 * Checks the header-field store through its public calls: names are recased in place, fields are
 * set, removed and cleared, and the result is read back by name or as serialized lines. Two of the
 * tests run tables of cases, the other two follow one object through a sequence of calls. Each
 * test or table row starts from fresh fields, so no case depends on another.
 */
#include "http/response_fields.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tamsok::http {
namespace {

using namespace std::string_literals;

TEST(ResponseFields, CanonicalizesHeaderNames) {
  const struct {
    std::string name;
    std::string canonical;
  } cases[] = {
      {"x-tamsok-version", "X-Tamsok-Version"},
      {"CONTENT-TYPE", "Content-Type"},
      {"Content-Type", "Content-Type"},
      {"etag", "Etag"},
      {"ETag", "Etag"},
      {"www-authenticate", "Www-Authenticate"},
      {"md5-digest", "Md5-Digest"},
      {"x-1abc", "X-1abc"},
      {"a--b", "A--B"},
      {"-x", "-X"},
      {"x-", "X-"},
      {"content_type", "Content_type"},  // only the hyphen starts a word
      {"\xC3\xA4-b", "\xC3\xA4-B"},      // bytes outside ASCII stay as they are
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string name = c.name;
    canonicalizeHeaderName(name);
    EXPECT_EQ(name, c.canonical) << c.name;
  }
}

// Each row replays its operations in order and compares the exact bytes. Rows that remove or
// replace a field make appendTo() pick lines through the index, while the others let it copy the
// whole buffer.
TEST(ResponseFields, LinesTravelInLastSetOrder) {
  struct Op {
    char what;  // 's' set, 'r' remove, 'c' clear
    std::string_view name;
    std::string_view value;
  };
  const struct {
    const char* title;
    std::vector<Op> ops;
    std::string lines;
  } cases[] = {
      {"none", {}, ""},
      {"casing", {{'s', "content-type", "text/plain"}, {'s', "X-A", "1"}}, "Content-Type: text/plain\r\nX-A: 1\r\n"},
      {"setting again moves to the end", {{'s', "A", "1"}, {'s', "B", "2"}, {'s', "a", "3"}}, "B: 2\r\nA: 3\r\n"},
      {"removed in any case", {{'s', "A", "1"}, {'s', "B", "2"}, {'s', "C", "3"}, {'r', "b", ""}}, "A: 1\r\nC: 3\r\n"},
      {"set after remove", {{'s', "A", "1"}, {'s', "B", "2"}, {'r', "A", ""}, {'s', "A", "4"}}, "B: 2\r\nA: 4\r\n"},
      {"removing what is absent", {{'s', "A", "1"}, {'r', "Z", ""}}, "A: 1\r\n"},
      {"empty value", {{'s', "X-Empty", ""}}, "X-Empty: \r\n"},
      {"cleared", {{'s', "A", "1"}, {'r', "A", ""}, {'c', "", ""}, {'s', "B", "2"}}, "B: 2\r\n"},
      {"same length, other name", {{'s', "Etag", "x"}, {'r', "Date", ""}}, "Etag: x\r\n"},
  };
  for (const auto& c : cases) {
    ResponseFields fields;
    for (const Op& op : c.ops) {
      if (op.what == 's')
        fields.set(op.name, op.value);
      else if (op.what == 'r')
        fields.remove(op.name);
      else
        fields.clear();
    }
    // Starting with text already in place shows that appendTo() adds to the string and does not
    // overwrite it.
    std::string out = "HTTP/1.1 200 OK\r\n";
    fields.appendTo(out);
    EXPECT_EQ(out, "HTTP/1.1 200 OK\r\n" + c.lines) << c.title;
  }
}

TEST(ResponseFields, GetsValuesByNameInAnyCase) {
  ResponseFields fields;
  fields.set("Content-Length", "12");
  fields.set("x-empty", "");
  EXPECT_EQ(fields.get("content-length"), "12");
  EXPECT_EQ(fields.get("CONTENT-LENGTH"), "12");
  EXPECT_TRUE(fields.has("X-Empty"));
  EXPECT_EQ(fields.get("X-Empty"), "");
  EXPECT_FALSE(fields.has("Content-Type"));
  // An absent field and one with an empty value both read as "", so only has() tells them apart.
  EXPECT_EQ(fields.get("Content-Type"), "");
  // One letter short of a stored name: a prefix must not match.
  EXPECT_FALSE(fields.has("Content-Lengt"));
  fields.remove("CONTENT-length");
  EXPECT_FALSE(fields.has("Content-Length"));
  EXPECT_EQ(fields.get("Content-Length"), "");
}

// A value read from the fields stays usable as the value of another set, however far the
// text grows meanwhile.
TEST(ResponseFields, SetTakesAValueReadFromTheFieldsThemselves) {
  ResponseFields fields;
  const std::string longValue(300, 'v');
  fields.set("B", longValue);
  fields.set("A", fields.get("B"));
  // Here the value comes from the very field being replaced. Its old line leaves the index but its
  // bytes remain. Each line takes 1 + 2 + 300 + 2 = 305 bytes, so the buffer ends with three
  // lines, of which the index names those at 305 (A) and 610 (B).
  fields.set("B", fields.get("B"));
  EXPECT_EQ(fields.get("A"), longValue);
  EXPECT_EQ(fields.get("B"), longValue);
  std::string out;
  fields.appendTo(out);
  EXPECT_EQ(out, "A: " + longValue + "\r\nB: " + longValue + "\r\n");
}

}  // namespace
}  // namespace tamsok::http
