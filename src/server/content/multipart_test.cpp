/*
 * Checks multipart framing against ten bytes of content held in memory. Layouts are joined with
 * slices of that content into a complete body, which is then compared with literal text, with the
 * announced total length, or with the parts recovered by splitting at the delimiters. Separate
 * tests cover ranges that must be refused and the form of random boundaries.
 */
#include "content/multipart.hpp"

#include <gtest/gtest.h>

namespace tamsok::content {
namespace {

const std::string kContent = "abcdefghij";  // 10 bytes

// `ranges` must be the ones the layout was made from, in the same order, since header i is paired
// with range i.
std::string assemble(const MultipartLayout& layout, const std::vector<ByteRange>& ranges) {
  std::string body;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    body += layout.partHeaders[i];
    body += kContent.substr(ranges[i].start, ranges[i].length);
  }
  return body + layout.closing;
}

TEST(Multipart, TwoRangesExactBody) {
  const std::vector<ByteRange> ranges = {{0, 2}, {7, 3}};
  auto layout = layoutMultipart(ranges, kContent.size(), "text/plain; charset=utf-8", "B0UND");
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(layout->contentType, "multipart/byteranges; boundary=B0UND");
  const std::string body = assemble(*layout, ranges);
  EXPECT_EQ(body,
            "--B0UND\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Content-Range: bytes 0-1/10\r\n"
            "\r\n"
            "ab\r\n"
            "--B0UND\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Content-Range: bytes 7-9/10\r\n"
            "\r\n"
            "hij\r\n"
            "--B0UND--\r\n");
  EXPECT_EQ(layout->totalLength, body.size());
}

TEST(Multipart, LengthMatchesAssembledBody) {
  // The rows include touching and out-of-order ranges. The layout neither merges nor sorts them,
  // so each range keeps its own header.
  const struct {
    std::vector<ByteRange> ranges;
    const char* type;
  } cases[] = {
      {{{0, 1}, {1, 1}}, ""},
      {{{9, 1}, {0, 1}, {4, 3}}, "application/octet-stream"},
      {{{0, 5}, {5, 5}}, "image/png"},
  };
  for (const auto& c : cases) {
    auto layout = layoutMultipart(c.ranges, kContent.size(), c.type, "0123456789abcdef0123456789abcdef");
    ASSERT_TRUE(layout.has_value());
    const std::string body = assemble(*layout, c.ranges);
    EXPECT_EQ(layout->totalLength, body.size()) << c.type;
    // Without a known type the parts carry only "Content-Range".
    EXPECT_EQ(body.find("Content-Type") == std::string::npos, std::string_view(c.type).empty());
  }
}

TEST(Multipart, BodyParsesBackIntoTheRanges) {
  const std::vector<ByteRange> ranges = {{1, 3}, {6, 2}};
  const std::string boundary = "xyz";
  auto layout = layoutMultipart(ranges, kContent.size(), "text/plain", boundary);
  ASSERT_TRUE(layout.has_value());
  const std::string body = assemble(*layout, ranges);

  // Split at the delimiters the way a client does: CRLF "--" boundary, the first without CRLF.
  ASSERT_TRUE(body.starts_with("--" + boundary + "\r\n"));
  const std::string delimiter = "\r\n--" + boundary;
  std::vector<std::string> parts;
  // `pos` stands just after a boundary at the top of each round; here that is 5, past "--xyz".
  std::size_t pos = 2 + boundary.size();
  while (true) {
    ASSERT_EQ(body.substr(pos, 2), "\r\n");
    // The search starts after the CRLF that ends the delimiter line, so the part begins with its
    // first header field.
    const std::size_t next = body.find(delimiter, pos + 2);
    ASSERT_NE(next, std::string::npos);
    parts.push_back(body.substr(pos + 2, next - pos - 2));
    pos = next + delimiter.size();
    // "--" right after the boundary marks the closing delimiter; a further part would have CRLF
    // there.
    if (body.substr(pos, 2) == "--") break;
  }
  EXPECT_EQ(body.substr(pos), "--\r\n");
  ASSERT_EQ(parts.size(), 2u);
  const std::string expected[] = {"Content-Type: text/plain\r\nContent-Range: bytes 1-3/10\r\n\r\nbcd",
                                  "Content-Type: text/plain\r\nContent-Range: bytes 6-7/10\r\n\r\ngh"};
  EXPECT_EQ(parts[0], expected[0]);
  EXPECT_EQ(parts[1], expected[1]);
}

TEST(Multipart, RefusesRangesOutsideTheContent) {
  // In order: a start equal to the size, a length one past the end, an empty range, and a length
  // for which start plus length would wrap to 0 in 64 bits.
  const std::vector<ByteRange> bad[] = {{{10, 1}}, {{5, 6}}, {{0, 0}}, {{1, UINT64_MAX}}};
  for (const auto& ranges : bad) {
    EXPECT_FALSE(layoutMultipart(ranges, kContent.size(), "", "b").has_value());
  }
}

TEST(RandomBoundary, HexAndFresh) {
  auto a = randomBoundary();
  auto b = randomBoundary();
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(a->size(), 32u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  // Two equal draws of 128 random bits are too unlikely to make this test flaky.
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace tamsok::content
