#include "http/request_target.hpp"

#include <gtest/gtest.h>

#include <boost/url/parse.hpp>

namespace tamsok::http {
namespace {

using namespace std::string_literals;

constexpr std::string_view kHostField = "127.0.0.1:39147";

TEST(RequestTarget, ParsesOriginAndAbsoluteForms) {
  const struct {
    std::string target;
    std::optional<RequestTarget> expected;  // empty: malformed
  } cases[] = {
      // Origin form: the host is the Host field's, the query goes.
      {"/", RequestTarget{"127.0.0.1:39147", "/"}},
      {"/app/main.js", RequestTarget{"127.0.0.1:39147", "/app/main.js"}},
      {"/app/main.js?v=3&x", RequestTarget{"127.0.0.1:39147", "/app/main.js"}},
      {"/a?b?c", RequestTarget{"127.0.0.1:39147", "/a"}},
      {"/?", RequestTarget{"127.0.0.1:39147", "/"}},
      {"//twice/x", RequestTarget{"127.0.0.1:39147", "//twice/x"}},
      // No dot segments are removed here: the path is checked where files are opened.
      {"/a/../b", RequestTarget{"127.0.0.1:39147", "/a/../b"}},
      // Percent-decoding, also of bytes that mean something in a path.
      {"/a%20b.txt", RequestTarget{"127.0.0.1:39147", "/a b.txt"}},
      {"/caf%C3%A9", RequestTarget{"127.0.0.1:39147", "/caf\xC3\xA9"}},
      {"/a%2Fb", RequestTarget{"127.0.0.1:39147", "/a/b"}},
      {"/%2e%2e/secret", RequestTarget{"127.0.0.1:39147", "/../secret"}},
      {"/a%3Fb?q=%20", RequestTarget{"127.0.0.1:39147", "/a?b"}},
      {"/x%00y", RequestTarget{"127.0.0.1:39147", "/x\0y"s}},
      {"/%41?%zz", std::nullopt},  // a bad escape in the query spoils the target too
      // Absolute form: the authority is the host, whatever the Host field says.
      {"http://127.0.0.1:39147/x%41?q", RequestTarget{"127.0.0.1:39147", "/xA"}},
      {"http://Example.COM:80/a", RequestTarget{"Example.COM:80", "/a"}},
      {"http://other.example", RequestTarget{"other.example", ""}},
      // Userinfo stays part of the authority, so the gate's comparison refuses it (RFC 9110
      // section 4.2.4: a recipient treats userinfo as an error).
      {"http://user@h/p", RequestTarget{"user@h", "/p"}},
      {"http://evil@127.0.0.1:39147/a.txt", RequestTarget{"evil@127.0.0.1:39147", "/a.txt"}},
      {"http://@127.0.0.1:39147/", RequestTarget{"@127.0.0.1:39147", "/"}},
      {"http://u:p@127.0.0.1:39147/", RequestTarget{"u:p@127.0.0.1:39147", "/"}},
      // Absolute form without authority, and what is no target at all.
      {"mailto:someone@example.com", std::nullopt},
      {"http:/x", std::nullopt},
      {"urn:x", std::nullopt},
      {"*", std::nullopt},
      {"", std::nullopt},
      {"relative/path", std::nullopt},
      {"/a b", std::nullopt},
      {"/a\tb", std::nullopt},
      {"/a\"b", std::nullopt},
      {"/%zz", std::nullopt},
      {"/%4", std::nullopt},
      {"/a#fragment", std::nullopt},
      {"/caf\xC3\xA9", std::nullopt},  // bytes outside ASCII must come escaped
      {"/a\x7F", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parseTarget(c.target, kHostField);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.target;
    if (!got) continue;
    EXPECT_EQ(got->host, c.expected->host) << c.target;
    EXPECT_EQ(got->path, c.expected->path) << c.target;
  }
}

TEST(RequestTarget, PlainPathIsOnlyForTargetsThatNeedNoDecoding) {
  const struct {
    std::string_view target;
    std::optional<std::string_view> path;
  } cases[] = {
      {"/", "/"},
      {"/index.html", "/index.html"},
      {"/a/b-c_d.e~f", "/a/b-c_d.e~f"},
      {"/x?y=1&z=/?", "/x"},
      {"/!$&'()*+,;=:@", "/!$&'()*+,;=:@"},
      {"", std::nullopt},
      {"index.html", std::nullopt},
      {"http://h/", std::nullopt},
      {"*", std::nullopt},
      {"/a%20b", std::nullopt},
      {"/a b", std::nullopt},
      {"/a#b", std::nullopt},
      {"/a\\b", std::nullopt},
      {"/a?b%20c", std::nullopt},  // the query is checked as well
  };
  for (const auto& c : cases) EXPECT_EQ(plainOriginPath(c.target), c.path) << c.target;
}

// The fast path may take only what the full parse would take, and must then find the same
// path: every byte value is tried in the path and in the query.
TEST(RequestTarget, PlainPathAgreesWithTheFullParse) {
  int plainBytes = 0;
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    for (const std::string& target : {"/a"s + c + "b", "/a?q"s + c}) {
      const auto plain = plainOriginPath(target);
      if (!plain) continue;
      ++plainBytes;
      const auto full = boost::urls::parse_origin_form(target);
      ASSERT_TRUE(full) << "byte " << byte;
      EXPECT_EQ(*plain, full->path()) << "byte " << byte;
    }
  }
  // 66 unreserved, 11 sub-delims, ":", "@", "/" and "?", in the path and in the query.
  EXPECT_EQ(plainBytes, 2 * 81);
}

}  // namespace
}  // namespace tamsok::http
