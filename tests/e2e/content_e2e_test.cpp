// Studio files and the start document through the real executable: validators and
// preconditions, byte ranges and multipart answers, content types, HEAD, and files that
// change size while they are being sent.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "support/raw_http.hpp"

namespace tamsok::e2e {
namespace {

using namespace std::chrono_literals;
using test_support::HttpResponse;
using test_support::RawHttpClient;
using test_support::request;

// Supplies the two studio files that the range and precondition tests rely on. The server isn't
// started here: each test calls start() itself, so it can first add files of its own.
class ContentTest : public StudioServerTest {
 protected:
  void SetUp() override {
    // Each byte of ten.txt equals its offset, so the body expected for a range can be read off
    // directly: bytes 7-9 are "789". The empty file covers the case where no byte range can
    // overlap the content.
    bundle_.writeStudioFile("ten.txt", "0123456789");
    bundle_.writeStudioFile("empty.txt", "");
  }
  // The file's modification time in the fixed HTTP date form.
  [[nodiscard]] std::string httpDateOf(const std::string& relative) const {
    struct stat st {};
    // EXPECT is used because the ASSERT macros return without a value, which doesn't compile in a
    // function that returns a string.
    EXPECT_EQ(::stat((bundle_.studio() / relative).c_str(), &st), 0);
    std::tm utc{};
    // HTTP dates are in GMT, so the time is broken down as UTC; local time would shift the text by
    // the zone's offset. The result is 29 characters long, as in "Sun, 06 Nov 1994 08:49:37 GMT",
    // and fits the buffer with its final zero.
    gmtime_r(&st.st_mtime, &utc);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    return text;
  }
};

TEST_F(ContentTest, LastModifiedOnStudioFilesOnly) {
  start();
  HttpResponse file = request("GET", "/ten.txt");
  EXPECT_EQ(file.status, 200U);
  EXPECT_EQ(file.get("Last-Modified"), httpDateOf("ten.txt"));
  HttpResponse page = request("GET", "/");
  EXPECT_EQ(page.status, 200U);
  EXPECT_FALSE(page.has("Last-Modified"));
}

TEST_F(ContentTest, Preconditions) {
  start();
  // Taken from the file on disk, so it equals the modification time to the second. Equality is the
  // boundary for both date conditions: If-Modified-Since then gives 304 and If-Unmodified-Since
  // lets the request through with 200.
  const std::string fileTime = httpDateOf("ten.txt");
  const struct {
    const char* target;
    std::pair<std::string, std::string> condition;
    unsigned status;
  } cases[] = {
      {"/ten.txt", {"If-None-Match", "*"}, 304},
      {"/", {"If-None-Match", "*"}, 304},
      {"/ten.txt", {"If-Modified-Since", fileTime}, 304},
      {"/", {"If-Modified-Since", fileTime}, 200},  // the start document has no time
      {"/ten.txt", {"If-Modified-Since", "Sun, 06 Nov 1994 08:49:37 GMT"}, 200},
      {"/ten.txt", {"If-None-Match", "\"abc\""}, 200},  // no tag ever matches
      {"/ten.txt", {"If-Match", "\"abc\""}, 412},
      {"/ten.txt", {"If-Match", "*"}, 200},
      {"/ten.txt", {"If-Unmodified-Since", "Sun, 06 Nov 1994 08:49:37 GMT"}, 412},
      {"/ten.txt", {"If-Unmodified-Since", fileTime}, 200},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.target) + " " + c.condition.first + ": " + c.condition.second;
    HttpResponse r = request("GET", c.target, {c.condition});
    ASSERT_TRUE(r.ok) << what;
    EXPECT_EQ(r.status, c.status) << what;
    expectStudioHeaders(r, what);
    if (c.status == 304) {
      // A 304 keeps the common headers and Last-Modified, and drops the body's description.
      EXPECT_EQ(r.body, "") << what;
      EXPECT_FALSE(r.has("Content-Type")) << what;
      EXPECT_FALSE(r.has("Content-Length")) << what;
      EXPECT_FALSE(r.has("Content-Encoding")) << what;
      // Only the file's 304 can repeat a modification time; the start document has none to send,
      // even when "*" matched it.
      EXPECT_EQ(r.has("Last-Modified"), std::string(c.target) != "/") << what;
    } else if (c.status == 412) {
      EXPECT_EQ(r.body, "") << what;
    } else {
      EXPECT_EQ(r.body.empty(), false) << what;
    }
  }
}

// A modification time without an HTTP-date (a year before 0000 or after 9999) is not usable,
// like the first instant of 1970: no Last-Modified, and the date conditions are passed over.
// The disk of the temporary folder may not keep such times, so these files lie on a tmpfs of
// the test's own mount namespace.
TEST_F(ContentTest, TimesWithoutAnHttpDateAreNotUsable) {
  // The private namespace must come before the mount, or the tmpfs would be mounted in the
  // namespace the test was started in. Both come before start(), since a new process takes over
  // the mount namespace of its parent.
  ASSERT_TRUE(enterPrivateMounts()) << "cannot make a private mount namespace";
  const fs::path dated = bundle_.studio() / "dated";
  fs::create_directory(dated);
  ASSERT_EQ(::mount("tmpfs", dated.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
  // Unmounts on every way out of the test, including a failed ASSERT, which returns early. It is
  // created only after the mount has succeeded. MNT_DETACH lets the unmount go through even while
  // a file on the tmpfs is still open, where a plain one would fail as busy.
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{dated};

  // These are the two ends of what an HTTP date can express. No usable time is later than kLast,
  // so If-Modified-Since: kLast gives 304 for each of them, and a 200 shows that the condition was
  // passed over. In the same way, If-Unmodified-Since: kFirst gives 412 for any usable time after
  // kFirst.
  const std::string kFirst = "Sat, 01 Jan 0000 00:00:00 GMT";
  const std::string kLast = "Fri, 31 Dec 9999 23:59:59 GMT";
  // The rows sit on both sides of each limit: 253402300799 is the last second of 9999 and one more
  // is already year 10000; -62167219200 is the first second of year 0000 and one less falls before
  // it. In first.txt the 200 in the last column comes from equality with kFirst; in the rows
  // without a date it comes from the skipped condition.
  const struct {
    const char* name;
    std::time_t modified;
    std::optional<std::string> lastModified;
    unsigned ifModifiedSinceLast;     // If-Modified-Since: kLast
    unsigned ifUnmodifiedSinceFirst;  // If-Unmodified-Since: kFirst
  } cases[] = {
      {"last.txt", 253402300799, kLast, 304, 412},
      {"first.txt", -62167219200, kFirst, 304, 200},
      {"epoch.txt", 0, std::nullopt, 200, 200},
      {"year10000.txt", 253402300800, std::nullopt, 200, 200},
      {"before0000.txt", -62167219201, std::nullopt, 200, 200},
      {"far.txt", std::time_t{1} << 60, std::nullopt, 200, 200},
  };
  for (const auto& c : cases) {
    bundle_.writeStudioFile(std::string("dated/") + c.name, "0123456789");
    // utimensat takes the access time first and the modification time second; only the second
    // matters here. The nanoseconds are zero so that the time falls exactly on a second.
    const timespec times[2] = {{c.modified, 0}, {c.modified, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dated / c.name).c_str(), times, 0), 0) << c.name;
    struct stat st {};
    ASSERT_EQ(::stat((dated / c.name).c_str(), &st), 0);
    // A file system may clamp a time it can't store without reporting an error. Reading it back
    // stops the test there, before the later checks run against a different time than the row
    // names.
    ASSERT_EQ(st.st_mtime, c.modified) << c.name << ": the file system did not keep the time";
  }
  start();
  for (const auto& c : cases) {
    const std::string target = std::string("/dated/") + c.name;
    HttpResponse plain = request("GET", target);
    EXPECT_EQ(plain.status, 200U) << c.name;
    EXPECT_EQ(plain.has("Last-Modified"), c.lastModified.has_value()) << c.name << ": " << plain.get("Last-Modified");
    if (c.lastModified) {
      EXPECT_EQ(plain.get("Last-Modified"), *c.lastModified) << c.name;
    }
    EXPECT_EQ(request("GET", target, {{"If-Modified-Since", kLast}}).status, c.ifModifiedSinceLast) << c.name;
    EXPECT_EQ(request("GET", target, {{"If-Unmodified-Since", kFirst}}).status, c.ifUnmodifiedSinceFirst) << c.name;
    // A date in If-Range never holds without a usable time.
    HttpResponse ranged =
        request("GET", target, {{"Range", "bytes=0-0"}, {"If-Range", c.lastModified.value_or(kLast)}});
    // A file with a usable time gets its own date in If-Range, so the range applies and the answer
    // is 206. The others send kLast, which can't match, and get the whole file with 200.
    EXPECT_EQ(ranged.status, c.lastModified ? 206U : 200U) << c.name;
  }
}

TEST_F(ContentTest, SingleRangesAndRefusals) {
  start();
  std::string manyRanges = "bytes=0-0";
  // Together with the first one this makes 201 ranges of one byte each, so they ask for 201 bytes
  // of a 10-byte file. The table expects the whole file with 200 for this, not a multipart answer.
  for (int i = 1; i <= 200; ++i) manyRanges += "," + std::to_string(i % 10) + "-" + std::to_string(i % 10);
  // "bytes=-3" asks for the last three bytes, so 10 - 3 = 7 gives 7-9. A start past the end is
  // refused with 416 for ten.txt, but the same range on the empty file is answered with 200 and no
  // body.
  const struct {
    const char* target;
    std::string range;
    unsigned status;
    std::string body;
    std::string contentRange;  // "" = no Content-Range
  } cases[] = {
      {"/ten.txt", "bytes=0-0", 206, "0", "bytes 0-0/10"},
      {"/ten.txt", "bytes=-3", 206, "789", "bytes 7-9/10"},
      {"/ten.txt", "bytes=20-", 416, "invalid range: failed to overlap\n", "bytes */10"},
      {"/empty.txt", "bytes=20-", 200, "", ""},
      {"/ten.txt", "items=0-1", 416, "invalid range\n", ""},
      {"/ten.txt", manyRanges, 200, "0123456789", ""},
      {"/", "bytes=0-14", 206, "<!doctype html>", ""},
  };
  for (const auto& c : cases) {
    // The cut at 20 characters keeps the list of 201 ranges out of the failure messages.
    const std::string what = std::string(c.target) + " " + c.range.substr(0, 20);
    HttpResponse r = request("GET", c.target, {{"Range", c.range}});
    ASSERT_TRUE(r.ok) << what;
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_EQ(r.body, c.body) << what;
    EXPECT_EQ(r.get("Content-Length"), std::to_string(c.body.size())) << what;
    // Compared only in rows that name a value; the other rows leave the header unchecked.
    if (!c.contentRange.empty()) {
      EXPECT_EQ(r.get("Content-Range"), c.contentRange) << what;
    }
    if (c.status == 416) {
      // The routine's own refusals carry no caching or validator headers.
      expectStudioHeaders(r, what, Caching::unstated);
      EXPECT_FALSE(r.has("Last-Modified")) << what;
      EXPECT_EQ(r.get("Content-Type"), "text/plain; charset=utf-8") << what;
    } else {
      EXPECT_EQ(r.get("Accept-Ranges"), "bytes") << what;
      EXPECT_EQ(r.get("Cache-Control"), "no-store") << what;
    }
  }
}

// The head holds the part's header lines, each with its line end but without the blank line that
// closes them. The data is the bare content, without the line end that belongs to the next
// delimiter.
struct Part {
  std::string head;
  std::string data;
};

// Splits a multipart/byteranges body at its delimiters; empty when it is malformed.
std::vector<Part> parseMultipart(const std::string& body, const std::string& boundary) {
  // At the top of the loop, pos is just past a delimiter. With the boundary "b" and the body
  // "--b\r\nA: 1\r\n\r\n01\r\n--b--\r\n", pos starts at 3, headEnd is 9 and next is 15. The head
  // is the 6 bytes from 5, "A: 1\r\n", and the data the 2 bytes from 13, "01". Then pos becomes 15
  // + 2 + 3 = 20, where the closing "--\r\n" ends the 24 bytes.
  const std::string delimiter = "--" + boundary;
  std::vector<Part> parts;
  if (body.compare(0, delimiter.size(), delimiter) != 0) return {};
  std::size_t pos = delimiter.size();
  for (;;) {
    // The closing mark must be the very end of the body. Bytes after it make the whole result
    // empty, even if the parts before it were well-formed.
    if (body.compare(pos, 4, "--\r\n") == 0) return pos + 4 == body.size() ? parts : std::vector<Part>{};
    if (body.compare(pos, 2, "\r\n") != 0) return {};
    const std::size_t headEnd = body.find("\r\n\r\n", pos + 2);
    if (headEnd == std::string::npos) return {};
    const std::size_t next = body.find("\r\n" + delimiter, headEnd + 4);
    if (next == std::string::npos) return {};
    parts.push_back({body.substr(pos + 2, headEnd + 2 - (pos + 2)), body.substr(headEnd + 4, next - (headEnd + 4))});
    pos = next + 2 + delimiter.size();
  }
}

TEST_F(ContentTest, SeveralRangesAnswerMultipart) {
  start();
  HttpResponse r = request("GET", "/ten.txt", {{"Range", "bytes=0-1,5-6"}});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.status, 206U);
  const std::string type = r.get("Content-Type");
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_EQ(type.compare(0, prefix.size(), prefix), 0) << type;
  const std::string boundary = type.substr(prefix.size());
  ASSERT_FALSE(boundary.empty());
  // The length covers delimiters and part headers too, not only the four bytes of file data.
  EXPECT_EQ(r.get("Content-Length"), std::to_string(r.body.size()));
  const std::vector<Part> parts = parseMultipart(r.body, boundary);
  ASSERT_EQ(parts.size(), 2U) << r.body;
  EXPECT_EQ(parts[0].head, "Content-Type: text/plain; charset=utf-8\r\nContent-Range: bytes 0-1/10\r\n");
  EXPECT_EQ(parts[0].data, "01");
  EXPECT_EQ(parts[1].head, "Content-Type: text/plain; charset=utf-8\r\nContent-Range: bytes 5-6/10\r\n");
  EXPECT_EQ(parts[1].data, "56");
  // Every answer draws a new boundary.
  EXPECT_NE(request("GET", "/ten.txt", {{"Range", "bytes=0-1,5-6"}}).get("Content-Type"), type);
}

// If-Range is an exact comparison: the file's own time lets the range through, while an older date
// means the file has changed since and gives all of it with 200.
TEST_F(ContentTest, IfRangeDecidesBetweenRangeAndWholeFile) {
  start();
  const std::string fileTime = httpDateOf("ten.txt");
  const struct {
    std::string ifRange;
    unsigned status;
    std::string body;
  } cases[] = {
      {"\"abc\"", 200, "0123456789"},  // a tag never holds
      {fileTime, 206, "0"},
      {"Sun, 06 Nov 1994 08:49:37 GMT", 200, "0123456789"},
  };
  for (const auto& c : cases) {
    HttpResponse r = request("GET", "/ten.txt", {{"Range", "bytes=0-0"}, {"If-Range", c.ifRange}});
    EXPECT_EQ(r.status, c.status) << c.ifRange;
    EXPECT_EQ(r.body, c.body) << c.ifRange;
  }
  // The start document has no time, so a date never holds for it.
  HttpResponse page = request("GET", "/", {{"Range", "bytes=0-0"}, {"If-Range", fileTime}});
  EXPECT_EQ(page.status, 200U);
}

TEST_F(ContentTest, ContentTypes) {
  bundle_.writeStudioFile("APP.JS", "let x = 1;\n");
  // The explicit length 8 keeps the zero bytes, at which a plain C string would end. f.woff2 and
  // fontdata have the same content, so the file without an extension shows that the type can come
  // from the content alone.
  bundle_.writeStudioFile("f.woff2", std::string("wOF2\0\1\0\0", 8) + std::string(40, '\0'));
  bundle_.writeStudioFile("fontdata", std::string("wOF2\0\1\0\0", 8) + std::string(40, '\0'));
  bundle_.writeStudioFile("blob", std::string("\x01\x02\x03\x00", 4) + "binary");
  // The leading spaces check that detection looks past white space before the markup.
  bundle_.writeStudioFile("page", "  <!DOCTYPE html><p>x");
  start();
  const struct {
    const char* target;
    const char* type;
  } cases[] = {
      {"/README", "text/plain; charset=utf-8"},  // no extension: detected
      {"/assets/app.js", "text/javascript; charset=utf-8"},
      {"/APP.JS", "text/javascript; charset=utf-8"},  // looked up again in lower case
      {"/assets/style.css", "text/css; charset=utf-8"},
      {"/f.woff2", "font/woff2"},  // detected, unless the host's type files list it the same
      {"/fontdata", "font/woff2"},
      {"/blob", "application/octet-stream"},
      {"/page", "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) {
    HttpResponse r = request("GET", c.target);
    EXPECT_EQ(r.status, 200U) << c.target;
    EXPECT_EQ(r.get("Content-Type"), c.type) << c.target;
  }
  // Detection reads the start of the file and then sends all of it.
  EXPECT_EQ(request("GET", "/page").body, "  <!DOCTYPE html><p>x");
}

TEST_F(ContentTest, HeadAnswersTheHeadersOfGet) {
  start();
  const struct {
    const char* target;
    std::vector<std::pair<std::string, std::string>> fields;
  } cases[] = {
      {"/ten.txt", {}}, {"/ten.txt", {{"Range", "bytes=2-4"}}}, {"/ten.txt", {{"Range", "bytes=20-"}}}, {"/", {}},
      {"/README", {}},
  };
  // The clock may tick between the two requests, so Date can differ. The map is taken by value, so
  // erasing the entry leaves the response itself unchanged.
  auto withoutDate = [](auto headers) {
    headers.erase("Date");
    return headers;
  };
  for (const auto& c : cases) {
    HttpResponse get = request("GET", c.target, c.fields);
    HttpResponse head = request("HEAD", c.target, c.fields);
    ASSERT_TRUE(get.ok && head.ok) << c.target;
    EXPECT_EQ(head.status, get.status) << c.target;
    EXPECT_EQ(head.body, "") << c.target;
    // Comparing the whole maps catches a header that HEAD adds as well as one it leaves out. The
    // check for Content-Length below is still needed, because the maps would also be equal if both
    // answers lacked it.
    EXPECT_EQ(withoutDate(head.headers), withoutDate(get.headers)) << c.target;
    EXPECT_TRUE(head.has("Content-Length")) << c.target;
  }
}

// A raw connection whose receive side is kept small, so that the server is still sending
// when the file changes.
class SlowReader {
 public:
  SlowReader() : connection_(kStudioPort, 64 * 1024) {}

  [[nodiscard]] bool connected() const { return connection_.connected(); }
  bool send(const std::string& bytes) { return connection_.send(bytes); }

  // Reads the head; the body bytes that came with it are counted in bodyBytes().
  std::string readHead() {
    // A timeout gives an empty string and leaves headSize_ at 0. The callers' checks on the head
    // then fail, before any body count is used.
    if (!connection_.readUntil("\r\n\r\n", kPatience)) return {};
    // The 4 covers the blank line, so headSize_ is the offset of the first body byte. A single
    // read may already have brought in part of the body, which is why the head is cut out of the
    // received bytes.
    headSize_ = connection_.received().find("\r\n\r\n") + 4;
    return connection_.received().substr(0, headSize_);
  }
  // Reads until the server closes (or resets); false on a timeout.
  bool readToEnd() { return connection_.waitPeerClosed(kPatience); }
  // The total counts body bytes only, so the size of the head is added. This and bodyBytes() give
  // the right figure only after readHead() has succeeded.
  void readAtLeast(std::uint64_t total) { connection_.readAtLeast(headSize_ + total, kPatience); }
  [[nodiscard]] std::uint64_t bodyBytes() const { return connection_.received().size() - headSize_; }

 private:
  static constexpr auto kPatience = std::chrono::seconds(30);

  RawHttpClient connection_;
  std::size_t headSize_ = 0;
};

std::uint64_t contentLengthOf(const std::string& head) {
  // The leading line break anchors the name at the start of a header line. std::stoull stops at
  // the first character that isn't a digit, here the line end. A missing header gives 0, which
  // can't equal the sizes the test compares it with.
  const std::string name = "\r\nContent-Length: ";
  const std::size_t at = head.find(name);
  return at == std::string::npos ? 0 : std::stoull(head.substr(at + name.size()));
}

TEST_F(ContentTest, FilesThatChangeSizeWhileSentNeverOverrunTheirLength) {
  // 64 MiB is meant to be far more than the connection's buffers hold. With a small file, the
  // server could have handed over everything before the file is cut, and there would be no
  // shortfall to see.
  const std::uint64_t big = 64ULL << 20;
  bundle_.writeStudioFile("shrinks.bin", std::string(big, 's'));
  bundle_.writeStudioFile("grows.bin", std::string(8U << 20, 'g'));
  start();

  {
    // Kept alive, so only the shortfall can close the connection.
    SlowReader reader;
    ASSERT_TRUE(reader.connected());
    ASSERT_TRUE(reader.send("GET /shrinks.bin HTTP/1.1\r\nHost: 127.0.0.1:39147\r\n\r\n"));
    const std::string head = reader.readHead();
    ASSERT_EQ(head.compare(0, 15, "HTTP/1.1 200 OK"), 0) << head;
    ASSERT_EQ(contentLengthOf(head), big);
    // Waits until at least 1 MiB of the body has arrived, so the file is cut during the transfer
    // and not before it.
    reader.readAtLeast(1U << 20);
    std::filesystem::resize_file(bundle_.studio() / "shrinks.bin", 0);
    EXPECT_TRUE(reader.readToEnd()) << "the connection should close when the file ends early";
    // The client can tell that the answer is incomplete: it got fewer bytes than the
    // Content-Length promised before the connection closed.
    EXPECT_LT(reader.bodyBytes(), big);
  }
  {
    SlowReader reader;
    ASSERT_TRUE(reader.connected());
    // Here the server is asked to close after the answer. On a connection kept alive, readToEnd()
    // would wait for its timeout although the body was complete.
    ASSERT_TRUE(reader.send("GET /grows.bin HTTP/1.1\r\nHost: 127.0.0.1:39147\r\nConnection: close\r\n\r\n"));
    const std::string head = reader.readHead();
    ASSERT_EQ(contentLengthOf(head), 8U << 20) << head;
    // The stream is a temporary, so it is flushed and closed at the end of this statement. The
    // file has then grown from 8 to 12 MiB, yet the body must stay at the 8 MiB announced in the
    // head.
    std::ofstream(bundle_.studio() / "grows.bin", std::ios::binary | std::ios::app) << std::string(4U << 20, 'G');
    EXPECT_TRUE(reader.readToEnd());
    EXPECT_EQ(reader.bodyBytes(), 8U << 20);
  }
  // The server carries on.
  EXPECT_EQ(request("GET", "/ten.txt").body, "0123456789");
}

}  // namespace
}  // namespace tamsok::e2e
