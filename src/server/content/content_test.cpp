/*
 * Runs requests through serveContent without a socket and checks the bytes a client would receive.
 * The helper serve builds a request, lets the routine write to an in-memory channel and splits the
 * result into head and body, so the tests see the combined effect of preconditions, type choice,
 * ranges and sending. One test covers decisions on a dated file, one covers types and missing
 * times, and one covers multipart bodies. Each call has its own channel and writer; the extension
 * table is shared between calls.
 */
#include "content/content.hpp"

#include <ctime>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/memory_channel.hpp"
#include "support/raw_http.hpp"

namespace tamsok::content {
namespace {

using test_support::HttpResponse;
using test_support::MemoryChannel;

constexpr std::time_t kModified = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
const std::string kModifiedText = "Sun, 06 Nov 1994 08:49:37 GMT";

// The routine's answer to one request for `content`, as the client would parse it.
HttpResponse serve(const std::string& method, const std::map<std::string, std::string>& fields, std::string_view name,
                   std::optional<std::time_t> modified, std::string_view content, const std::string& presetType = {}) {
  beast::http::request_header<> header;
  header.method_string(method);
  header.target("/x");
  for (const auto& [field, value] : fields) header.set(field, value);
  const http::Request request(header, "127.0.0.1:39147", "/x");
  // Built-in rows only, so the type files of the machine running the tests cannot change the
  // expected types. Being static, the table is made once, on the first call.
  static const ExtensionTable types = ExtensionTable::builtIn();
  MemoryChannel channel;
  test_support::run([&]() -> asio::awaitable<void> {
    http::ResponseWriter w(channel, request.isHead(), true);
    w.setHeader("Cache-Control", "no-store");  // one of the studio's common headers
    // Must precede serveContent, which leaves a Content-Type alone when it finds one and otherwise
    // chooses its own.
    if (!presetType.empty()) w.setHeader("Content-Type", presetType);
    co_await serveContent(w, request, types, name, modified, ContentSource::fromMemory(content));
    co_await w.finishResponse();
  });
  HttpResponse r = test_support::parseHead(channel.wire);
  // The body is whatever follows the head on the wire, taken raw. The min keeps substr within its
  // range: a start equal to the size gives an empty body, while a larger one would throw.
  r.body = channel.wire.substr(std::min(channel.wire.size(), r.head.size()));
  return r;
}

// The routine's decisions, one request each, on a 10-byte text file modified at kModified.
TEST(ServeContent, Decisions) {
  const std::string kTen = "0123456789";
  // Each row is independent, since serve starts afresh every time. Range rows follow from the 10
  // bytes: "bytes=-3" starts at 10 - 3 = 7 and ends at 9, hence "bytes 7-9/10" and the body "789".
  // In the row that asks for 0-9 twice the ranges add up to 20 bytes, more than the content, so
  // the whole is sent with status 200.
  const struct {
    const char* what;
    std::string method;
    std::map<std::string, std::string> fields;
    unsigned status;
    std::string body;
    std::map<std::string, std::string> expected;  // fields that must carry these values ("" = absent)
  } cases[] = {
      {"a plain GET",
       "GET",
       {},
       200,
       kTen,
       {{"Content-Type", "text/plain; charset=utf-8"},
        {"Content-Length", "10"},
        {"Accept-Ranges", "bytes"},
        {"Last-Modified", kModifiedText},
        {"Cache-Control", "no-store"}}},
      {"HEAD: the same head, no body",
       "HEAD",
       {},
       200,
       "",
       {{"Content-Type", "text/plain; charset=utf-8"}, {"Content-Length", "10"}, {"Last-Modified", kModifiedText}}},
      {"If-None-Match *",
       "GET",
       {{"If-None-Match", "*"}},
       304,
       "",
       {{"Content-Type", ""}, {"Content-Length", ""}, {"Last-Modified", kModifiedText}, {"Cache-Control", "no-store"}}},
      {"If-Modified-Since the same second", "GET", {{"If-Modified-Since", kModifiedText}}, 304, "", {}},
      {"If-Modified-Since an earlier second",
       "GET",
       {{"If-Modified-Since", "Sun, 06 Nov 1994 08:49:36 GMT"}},
       200,
       kTen,
       {}},
      {"If-None-Match with a tag: never matches, and the date is not consulted",
       "GET",
       {{"If-None-Match", "\"a\""}, {"If-Modified-Since", kModifiedText}},
       200,
       kTen,
       {}},
      {"If-Match with a tag", "GET", {{"If-Match", "\"a\""}}, 412, "", {}},
      {"If-Match *", "GET", {{"If-Match", "*"}}, 200, kTen, {}},
      {"If-Unmodified-Since before", "GET", {{"If-Unmodified-Since", "Sun, 06 Nov 1994 08:49:36 GMT"}}, 412, "", {}},
      {"one range",
       "GET",
       {{"Range", "bytes=0-0"}},
       206,
       "0",
       {{"Content-Range", "bytes 0-0/10"}, {"Content-Length", "1"}}},
      {"a suffix range", "GET", {{"Range", "bytes=-3"}}, 206, "789", {{"Content-Range", "bytes 7-9/10"}}},
      {"no range overlaps",
       "GET",
       {{"Range", "bytes=20-"}},
       416,
       "invalid range: failed to overlap\n",
       {{"Content-Range", "bytes */10"}, {"Cache-Control", ""}, {"Last-Modified", ""}}},
      {"not a byte range", "GET", {{"Range", "items=0-1"}}, 416, "invalid range\n", {{"Cache-Control", ""}}},
      {"ranges longer than the content: the whole", "GET", {{"Range", "bytes=0-9,0-9"}}, 200, kTen, {}},
      {"If-Range with the time holds", "GET", {{"Range", "bytes=1-2"}, {"If-Range", kModifiedText}}, 206, "12", {}},
      {"If-Range with a tag fails: the whole", "GET", {{"Range", "bytes=1-2"}, {"If-Range", "\"a\""}}, 200, kTen, {}},
  };
  for (const auto& c : cases) {
    const HttpResponse r = serve(c.method, c.fields, "notes.txt", kModified, kTen);
    ASSERT_TRUE(r.ok) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.body, c.body) << c.what;
    // Absence is checked as well as presence, because refusals work by removing headers: a 304
    // drops the content type, and a 416 drops even the Cache-Control that serve set beforehand.
    for (const auto& [field, value] : c.expected) {
      if (value.empty())
        EXPECT_FALSE(r.has(field)) << c.what << ": " << field << " " << r.get(field);
      else
        EXPECT_EQ(r.get(field), value) << c.what << ": " << field;
    }
  }
}

// The type: one already set stays (the start document); else the extension, in any letter
// case; else detection from the first bytes. Without a usable time there is no
// Last-Modified, and the date conditions are passed over.
TEST(ServeContent, TypesAndTimes) {
  // The rows follow the order of choice in setContentType. The names "README", "picture" and
  // "blob" have no dot, so their extension is empty and the first bytes decide.
  const struct {
    const char* what;
    std::string name;
    std::string content;
    std::string presetType;
    std::string type;
  } cases[] = {
      {"a type already set", "index.html", "<p>", "text/html; charset=utf-8", "text/html; charset=utf-8"},
      {"by extension", "app.js", "x", "", "text/javascript; charset=utf-8"},
      {"by extension in upper case", "APP.JS", "x", "", "text/javascript; charset=utf-8"},
      {"detected: text", "README", "plain words\n", "", "text/plain; charset=utf-8"},
      {"detected: a PNG signature", "picture", std::string("\x89PNG\r\n\x1a\n", 8) + "rest", "", "image/png"},
      {"detected: binary", "blob", std::string("\x00\x01\x02", 3), "", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    // With no modification time given, the same loop also shows that a missing time leaves out
    // Last-Modified without affecting the type or body.
    const HttpResponse r = serve("GET", {}, c.name, std::nullopt, c.content, c.presetType);
    EXPECT_EQ(r.status, 200U) << c.what;
    EXPECT_EQ(r.get("Content-Type"), c.type) << c.what;
    EXPECT_EQ(r.body, c.content) << c.what;
    EXPECT_FALSE(r.has("Last-Modified")) << c.what;
  }
  // There is no time to compare with the date, so the condition cannot hold the content back.
  EXPECT_EQ(serve("GET", {{"If-Modified-Since", kModifiedText}}, "a.txt", std::nullopt, "x").status, 200U);
  // The star matches any existing content and needs no time, so this still ends in 304.
  EXPECT_EQ(serve("GET", {{"If-None-Match", "*"}}, "a.txt", std::nullopt, "x").status, 304U);
  // Time zero counts as no usable time, although the optional holds a value.
  EXPECT_FALSE(serve("GET", {}, "a.txt", std::time_t{0}, "x").has("Last-Modified")) << "the first instant of 1970";
}

// Several ranges: a multipart body whose length is the one stated, each part with its type
// and range.
TEST(ServeContent, SeveralRangesAreMultipart) {
  // The two ranges hold 2 + 2 = 4 bytes, fewer than the 10 of the content, so they are served as
  // parts and not replaced by the whole.
  const HttpResponse r = serve("GET", {{"Range", "bytes=0-1,5-6"}}, "notes.txt", kModified, "0123456789");
  EXPECT_EQ(r.status, 206U);
  const std::string type = r.get("Content-Type");
  ASSERT_EQ(type.rfind("multipart/byteranges; boundary=", 0), 0U) << type;
  // The length is worked out from the layout before any part is sent, so comparing it with the
  // bytes received catches a layout and a sending loop that disagree.
  EXPECT_EQ(r.get("Content-Length"), std::to_string(r.body.size()));
  // Each pattern runs from the range line over the blank line to the line break after the data,
  // which pins both the bytes of the part and where they begin and end.
  for (const char* part : {"Content-Range: bytes 0-1/10\r\n\r\n01\r\n", "Content-Range: bytes 5-6/10\r\n\r\n56\r\n"})
    EXPECT_NE(r.body.find(part), std::string::npos) << part << " in\n" << r.body;
  // The first type named in the body is that of the file. sendMultipart reads it from the response
  // header before replacing that header with the multipart type.
  EXPECT_EQ(r.body.find("Content-Type: text/plain; charset=utf-8"), r.body.find("Content-Type:"));
}

}  // namespace
}  // namespace tamsok::content
