// Serve mode against hostile local clients: bodies nobody reads, framing that cannot be
// trusted, error answers behind pipelined ones, and more connections than descriptors.
#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "support/descriptors.hpp"
#include "support/eventually.hpp"
#include "support/processes.hpp"
#include "support/raw_http.hpp"

namespace tamsok::e2e {
namespace {

using namespace std::chrono_literals;
using test_support::eventually;
using test_support::openDescriptorCount;
using test_support::RawHttpClient;
using test_support::request;
using test_support::statusField;

// A whole header line with its line end, so a request can append further fields or a bare CRLF
// that closes its head. The tests send another host name where the gate has to refuse.
const std::string kHost = "Host: 127.0.0.1:39147\r\n";

class HostileClientTest : public StudioServerTest {};

std::size_t count(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST_F(HostileClientTest, RequestBodiesAreDroppedAsTheyArriveNotHoarded) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer's shadow of every byte each of the server's threads touches (one thread
  // per core) is resident too, and on a machine of many cores it alone passes the bound.
  GTEST_SKIP() << "resident memory under ThreadSanitizer is mostly its own; the other builds measure it";
#endif
  start();
  const pid_t pid = server_->pid();
  const long before = statusField(pid, "VmRSS");
  ASSERT_GT(before, 0);
  // Each client declares 1 MiB and sends all but its last byte, then holds on: refused
  // ones by the gate (answered at once), admitted ones on the health endpoint.
  constexpr int kClients = 100;
  constexpr std::size_t kDeclared = 1 << 20;
  const std::string body(kDeclared - 1, 'b');
  std::vector<RawHttpClient> clients;
  for (int i = 0; i < kClients; ++i) {
    RawHttpClient& client = clients.emplace_back(kStudioPort);
    ASSERT_TRUE(client.connected());
    const std::string header =
        (i % 2 == 0 ? "POST / HTTP/1.1\r\nHost: evil.example\r\n" : "GET /_tamsok/health HTTP/1.1\r\n" + kHost) +
        "Content-Length: " + std::to_string(kDeclared) + "\r\n\r\n";
    ASSERT_TRUE(client.send(header));
    if (i % 2 == 1)
      ASSERT_TRUE(client.send(body)) << "an admitted body is read as it arrives";
    else
      client.send(body);  // a refused one may be closed before it has all gone
  }
  const long held = statusField(pid, "VmRSS");
  EXPECT_LT(held - before, 32 * 1024) << "kB resident after " << kClients << " bodies of 1 MiB less a byte";
  for (auto& client : clients) client.close();
  EXPECT_EQ(request("GET", "/_tamsok/health").status, 200U);
}

TEST_F(HostileClientTest, BodiesAreAnsweredOrDroppedAsTheGateDecides) {
  start();
  // Refused by the gate: the answer comes before any body byte, and the connection closes.
  RawHttpClient refused;
  ASSERT_TRUE(refused.open());
  ASSERT_TRUE(refused.send("POST / HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 1048576\r\n\r\n"));
  // No body byte was sent, so a server that waited for the body would run into this time limit.
  ASSERT_TRUE(refused.waitPeerClosed(5s));
  EXPECT_EQ(refused.received().rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0U) << refused.received();
  EXPECT_NE(refused.received().find("Connection: close\r\n"), std::string::npos);

  // Admitted: the body is dropped and the connection carries the next request.
  RawHttpClient admitted;
  ASSERT_TRUE(admitted.open());
  // All three requests go out in one send. The server must consume exactly "hello" and then the
  // chunks up to the zero one; a byte too few or too many would spoil the next request line. The
  // last request asks for the close that ends the wait.
  ASSERT_TRUE(admitted.send("GET /_tamsok/health HTTP/1.1\r\n" + kHost + "Content-Length: 5\r\n\r\nhello" +
                            "GET /_tamsok/health HTTP/1.1\r\n" + kHost +
                            "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n" +
                            "GET /_tamsok/health HTTP/1.1\r\n" + kHost + "Connection: close\r\n\r\n"));
  ASSERT_TRUE(admitted.waitPeerClosed(5s));
  EXPECT_EQ(count(admitted.received(), "HTTP/1.1 200 OK\r\n"), 3U) << admitted.received();

  // A body over the bound is not read: the answer says so and the connection closes.
  RawHttpClient oversized;
  ASSERT_TRUE(oversized.open());
  // One byte over 1 MiB (1048576 + 1), declared but never sent, so the answer can rest on the
  // header alone.
  ASSERT_TRUE(oversized.send("GET /_tamsok/health HTTP/1.1\r\n" + kHost + "Content-Length: 1048577\r\n\r\n"));
  ASSERT_TRUE(oversized.waitPeerClosed(5s));
  EXPECT_EQ(oversized.received().rfind("HTTP/1.1 413 ", 0), 0U) << oversized.received();
}

TEST_F(HostileClientTest, ExpectContinueNeverStalls) {
  start();
  RawHttpClient admitted;
  ASSERT_TRUE(admitted.open());
  ASSERT_TRUE(admitted.send("GET /_tamsok/health HTTP/1.1\r\n" + kHost +
                            "Expect: 100-continue\r\nContent-Length: 5\r\nConnection: close\r\n\r\n"));
  ASSERT_TRUE(admitted.readUntil("HTTP/1.1 100 Continue\r\n\r\n", 5s)) << admitted.received();
  ASSERT_TRUE(admitted.send("hello"));
  ASSERT_TRUE(admitted.waitPeerClosed(5s));
  // Searched for anywhere, because the received text begins with the 100 Continue.
  EXPECT_NE(admitted.received().find("HTTP/1.1 200 OK\r\n"), std::string::npos) << admitted.received();

  // Refused: the final answer at once, never a 100 that would invite the body.
  RawHttpClient refused;
  ASSERT_TRUE(refused.open());
  // The host is the accepted one here, so it is the method that gets refused. Matching at position
  // 0 below also proves that no 100 came first.
  ASSERT_TRUE(refused.send("PUT / HTTP/1.1\r\n" + kHost + "Expect: 100-continue\r\nContent-Length: 5\r\n\r\n"));
  ASSERT_TRUE(refused.waitPeerClosed(5s));
  EXPECT_EQ(refused.received().rfind("HTTP/1.1 405 Method Not Allowed\r\n", 0), 0U) << refused.received();
}

TEST_F(HostileClientTest, FramingThatCannotBeTrustedGetsBadRequestAndNothingIsSmuggled) {
  start();
  // A complete, valid request placed last in each case: a server that went on parsing after the
  // bad message would answer it.
  const std::string smuggled = "GET /_tamsok/health HTTP/1.1\r\n" + kHost + "\r\n";
  // In "length and coding" the length 5 is exactly the size of "0\r\n\r\n", so both readings end
  // the body at the same place, and it must be refused all the same. In "chunk longer than said"
  // the size 2 takes "ab", and "cd" stands where the line end belongs.
  const struct {
    const char* what;
    std::string raw;
  } cases[] = {
      {"unknown coding", "POST / HTTP/1.1\r\n" + kHost + "Transfer-Encoding: gzip\r\nContent-Length: " +
                             std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled},
      {"unknown coding, no length", "GET / HTTP/1.1\r\n" + kHost + "Transfer-Encoding: gzip\r\n\r\n" + smuggled},
      {"chunked not last", "GET / HTTP/1.1\r\n" + kHost + "Transfer-Encoding: chunked, gzip\r\n\r\n" + smuggled},
      {"coding from HTTP/1.0", "GET / HTTP/1.0\r\n" + kHost + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled},
      {"length and coding", "GET / HTTP/1.1\r\n" + kHost + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n" +
                                "0\r\n\r\n" + smuggled},
      {"bad chunk size",
       "GET / HTTP/1.1\r\n" + kHost + "Transfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n" + smuggled},
      {"chunk longer than said",
       "GET / HTTP/1.1\r\n" + kHost + "Transfer-Encoding: chunked\r\n\r\n2\r\nabcdef\r\n0\r\n\r\n" + smuggled},
  };
  for (const auto& c : cases) {
    RawHttpClient connection;
    ASSERT_TRUE(connection.open());
    ASSERT_TRUE(connection.send(c.raw));
    ASSERT_TRUE(connection.waitPeerClosed(5s)) << c.what;
    const std::string& all = connection.received();
    EXPECT_EQ(all.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0U) << c.what << "\n" << all;
    // Each answer has one status line, so a count of 2 would mean the smuggled request was
    // answered too.
    EXPECT_EQ(count(all, "HTTP/1.1 "), 1U) << c.what << ": a second request was served\n" << all;
  }
}

TEST_F(HostileClientTest, AnswersSentBeforeAnErrorArriveWhole) {
  std::string big(1 << 20, '\0');
  // The pattern repeats every 23 bytes, which divides no power of two: losing a 4096-byte block
  // shifts the rest by two letters (4096 % 23 = 2), and the comparison notices.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
  bundle_.writeStudioFile("big.bin", big);
  start();
  // Each bad request leaves input unread behind it when the server gives up on it.
  std::string pipelinedBehind;
  while (pipelinedBehind.size() < 200000) pipelinedBehind += "GET /_tamsok/health HTTP/1.1\r\n" + kHost + "\r\n";
  // Closing a TCP socket with unread input can reset the connection, and a reset can discard an
  // answer the client has not read yet.
  const std::string bad[] = {"GARBAGE\r\n\r\n" + pipelinedBehind,
                             "GET / HTTP/1.1\r\n" + kHost + "X-Big: " + std::string(100000, 'a') + "\r\n\r\n"};
  // Such a loss depends on timing, hence the repetition; each kind of bad request gets ten
  // attempts.
  for (int attempt = 0; attempt < 20; ++attempt) {
    RawHttpClient connection;
    ASSERT_TRUE(connection.open());
    ASSERT_TRUE(connection.send("GET /big.bin HTTP/1.1\r\n" + kHost + "\r\n" + bad[attempt % 2]));
    ASSERT_TRUE(connection.waitPeerClosed(10s));
    const std::string& all = connection.received();
    // The first blank line ends the head of the file's answer, so its body starts 4 bytes further
    // on.
    const auto bodyAt = all.find("\r\n\r\n");
    ASSERT_NE(bodyAt, std::string::npos);
    ASSERT_GE(all.size(), bodyAt + 4 + big.size()) << "attempt " << attempt << ": the answer was cut short";
    EXPECT_EQ(all.compare(bodyAt + 4, big.size(), big), 0) << "attempt " << attempt;
    const std::string after = all.substr(bodyAt + 4 + big.size());
    EXPECT_TRUE(after.rfind("HTTP/1.1 400 ", 0) == 0 || after.rfind("HTTP/1.1 431 ", 0) == 0) << after;
  }
}

TEST_F(HostileClientTest, DescriptorExhaustionIsSurvived) {
  // The streams' calls through the studio's presence interface meet UBSan's vptr check.
  if (test_support::kSanitizerNeedsDescriptors) GTEST_SKIP() << test_support::kSanitizerNeedsDescriptorsReason;
  toleratedLogText_ = "http: Accept error: ";
  startWithDescriptorLimit(64, 64);
  const pid_t pid = server_->pid();
  // Many more open tabs than descriptors: the server serves what it can hold, backs off
  // accepting the rest, and neither ends nor spins.
  std::vector<RawHttpClient> tabs;
  for (int i = 0; i < 200; ++i) {
    RawHttpClient& tab = tabs.emplace_back(kStudioPort);
    ASSERT_TRUE(tab.connected());
    ASSERT_TRUE(tab.send("GET /_tamsok/tab HTTP/1.1\r\n" + kHost + "\r\n"));
  }
  ASSERT_TRUE(eventually([&] { return server_->standardError().find("Accept error") != std::string::npos; }, 10s, 10ms))
      << "the limit was never reached";
  EXPECT_FALSE(server_->waitExit(500ms).exited) << server_->standardError();
  for (auto& tab : tabs) tab.close();
  // Served again once descriptors are free.
  EXPECT_TRUE(eventually([] { return request("GET", "/_tamsok/health").status == 200; }, 10s, 10ms));
  EXPECT_TRUE(eventually([&] { return openDescriptorCount(pid) < 16; }, 10s, 10ms)) << openDescriptorCount(pid);
  EXPECT_FALSE(server_->waitExit(0ms).exited) << server_->standardError();
}

TEST_F(HostileClientTest, SoftDescriptorLimitIsRaisedToTheHardOne) {
  // The two limits differ so that the raise shows.
  startWithDescriptorLimit(256, 4096);
  std::ifstream limits("/proc/" + std::to_string(server_->pid()) + "/limits");
  std::string line;
  // The loop has no body: it stops with the wanted line still in the variable.
  while (std::getline(limits, line) && line.rfind("Max open files", 0) != 0) {
  }
  // The name itself contains blanks, so it is cut off before the line is split into fields; the
  // soft limit then comes first and the hard one second.
  std::istringstream fields(line.substr(std::string("Max open files").size()));
  std::string soft, hard;
  fields >> soft >> hard;
  EXPECT_EQ(soft, "4096") << line;
  EXPECT_EQ(hard, "4096") << line;
}

}  // namespace
}  // namespace tamsok::e2e
