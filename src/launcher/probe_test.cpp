// The probe against real local servers: each test server accepts one connection on an
// ephemeral port, reads the request and then follows a short script.
#include "launcher/probe.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/descriptors.hpp"
#include "support/environment.hpp"
#include "support/result_matchers.hpp"
#include "support/scripted_health_server.hpp"

namespace tamsok::launcher {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::steady_clock;
using test_support::HasError;
using test_support::HasErrorCause;
using test_support::IsOk;
using test_support::ScriptedHealthServer;
using test_support::Step;
using ::testing::Ne;
using ::testing::Not;
using Script = test_support::ScriptedAnswer;
using Ending = Script::Ending;

// Long enough that a test never fails because the machine is busy, short enough that a
// probe which hangs shows up as a failure rather than a stuck test run.
constexpr int kServerPatienceMs = 5000;

// The bytes one at a time, 100 ms apart.
std::vector<Step> trickled(std::string_view bytes, std::vector<Step> before = {}) {
  for (char c : bytes) before.push_back({100ms, std::string(1, c)});
  return before;
}

// A one-connection HTTP server on an ephemeral loopback port that plays a script once the
// request has been read. What it saw is readable after join().
class ScriptedServer : public ScriptedHealthServer {
 public:
  explicit ScriptedServer(Script script)
      : ScriptedHealthServer(std::deque<Script>{std::move(script)},
                             {.repeatLast = false, .patience = milliseconds(kServerPatienceMs)}) {}
};

// A loopback port that is bound but does not listen: it stays ours, and a connection to it is
// refused.
class RefusingPort : public ScriptedHealthServer {
 public:
  RefusingPort() : ScriptedHealthServer(std::deque<Script>{}, {.listening = false}) {}
};

std::string response(std::string_view statusLine, std::string_view headers, std::string_view body,
                     bool withLength = true) {
  std::string out(statusLine);
  out += "\r\n";
  out += headers;
  if (withLength) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  out += body;
  return out;
}

const std::string kSignature(kHealthSignature);
const std::string kOk = "HTTP/1.1 200 OK";
const std::string kVersion = "X-Tamsok-Version: 1.8.2\r\n";

// How a probe is expected to end.
enum class Outcome { version, unrecognized, timedOut, otherError };

struct Case {
  const char* name;
  Script script;
  Outcome outcome;
  std::string version = {};                      // for Outcome::version
  bool replaced = false;                         // for Outcome::version
  std::optional<std::uint64_t> startPages = {};  // for Outcome::version
};

std::vector<Case> cases() {
  return {
      {"genuine", {response(kOk, kVersion, kSignature)}, Outcome::version, "1.8.2"},
      {"no version header", {response(kOk, "", kSignature)}, Outcome::version, ""},
      {"header in lower case", {response(kOk, "x-tamsok-version: 1.8.2\r\n", kSignature)}, Outcome::version, "1.8.2"},
      {"header as declared", {response(kOk, "X-TamsoK-Version: 1.8.2\r\n", kSignature)}, Outcome::version, "1.8.2"},
      {"first of two headers",
       {response(kOk, "X-Tamsok-Version: 1.9.0\r\nX-TAMSOK-VERSION: 1.8.2\r\n", kSignature)},
       Outcome::version,
       "1.9.0"},
      {"version text passed on as sent",
       {response(kOk, "X-Tamsok-Version: not a version\r\n", kSignature)},
       Outcome::version,
       "not a version"},
      {"replaced",
       {response(kOk, kVersion + "X-Tamsok-Studio: replaced\r\n", kSignature)},
       Outcome::version,
       "1.8.2",
       true},
      {"replaced, header as declared",
       {response(kOk, "X-TamsoK-Studio: replaced\r\n" + kVersion, kSignature)},
       Outcome::version,
       "1.8.2",
       true},
      {"start pages",
       {response(kOk, kVersion + "X-Tamsok-Start-Pages: 3\r\n", kSignature)},
       Outcome::version,
       "1.8.2",
       false,
       3},
      {"start pages, header as declared",
       {response(kOk, "X-TamsoK-Start-Pages: 0\r\n" + kVersion, kSignature)},
       Outcome::version,
       "1.8.2",
       false,
       0},
      {"start pages that are not a number",
       {response(kOk, kVersion + "X-Tamsok-Start-Pages: 3 tabs\r\n", kSignature)},
       Outcome::version,
       "1.8.2"},
      {"another studio state",
       {response(kOk, kVersion + "X-Tamsok-Studio: fine\r\n", kSignature)},
       Outcome::version,
       "1.8.2"},
      {"body ended by close", {response(kOk, kVersion, kSignature, false), Ending::close}, Outcome::version, "1.8.2"},
      {"chunked body",
       {response(kOk, kVersion + "Transfer-Encoding: chunked\r\n", "7\r\nTamso-K\r\ne\r\n Mac studio v1\r\n0\r\n\r\n",
                 false)},
       Outcome::version,
       "1.8.2"},
      {"signature and line feed", {response(kOk, kVersion, kSignature + "\n")}, Outcome::unrecognized},
      {"longer body", {response(kOk, kVersion, kSignature + " and more")}, Outcome::unrecognized},
      {"shorter body", {response(kOk, kVersion, "Tamso-K Mac studio")}, Outcome::unrecognized},
      {"empty body", {response(kOk, kVersion, "")}, Outcome::unrecognized},
      {"signature in other case", {response(kOk, kVersion, "tamso-k mac studio v1")}, Outcome::unrecognized},
      {"closing", {response("HTTP/1.1 503 Service Unavailable", kVersion, "Closing\n")}, Outcome::unrecognized},
      {"503 with the signature",
       {response("HTTP/1.1 503 Service Unavailable", kVersion, kSignature)},
       Outcome::unrecognized},
      {"201 with the signature", {response("HTTP/1.1 201 Created", kVersion, kSignature)}, Outcome::unrecognized},
      {"redirect",
       {response("HTTP/1.1 302 Found", "Location: http://127.0.0.1:39147/_tamsok/health\r\n", "")},
       Outcome::unrecognized},
      {"body cut by reset",
       {response(kOk, kVersion + "Content-Length: 21\r\n", "Tamso-K", false), Ending::reset},
       Outcome::unrecognized},
      // A byte every 100 ms: the signature would be complete after about 2 s.
      {"body cut by the deadline",
       {trickled(kSignature, {{0ms, response(kOk, kVersion + "Content-Length: 21\r\n", "", false)}})},
       Outcome::unrecognized},
      // Header after 0.7 s, body 0.5 s later: in time for a deadline that started again
      // after the header, too late for the one deadline of the whole exchange.
      {"deadline spans header and body",
       {{{700ms, response(kOk, kVersion + "Content-Length: 21\r\n", "", false)}, {500ms, kSignature}}},
       Outcome::unrecognized},
      {"accept and close", {"", Ending::close}, Outcome::otherError},
      {"reset before the header", {"", Ending::reset}, Outcome::otherError},
      {"malformed status line", {"HTTP/1.1 two hundred OK\r\n\r\n"}, Outcome::otherError},
      {"accept and hang", {""}, Outcome::timedOut},
      {"header cut by the deadline", {trickled(response(kOk, kVersion, kSignature))}, Outcome::timedOut},
  };
}

TEST(RunningVersion, ScriptedServers) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(c.script);
    ProbeClient client(server.endpoint());
    const auto start = steady_clock::now();
    const Result<RunningServer> result = runningVersion(client, "GET");
    const auto elapsed = steady_clock::now() - start;
    server.join();

    switch (c.outcome) {
      case Outcome::version:
        ASSERT_THAT(result, IsOk());
        EXPECT_EQ(result->version, c.version);
        EXPECT_EQ(result->replaced, c.replaced);
        EXPECT_EQ(result->startPages, c.startPages);
        break;
      case Outcome::unrecognized:
        ASSERT_THAT(result, HasError("unrecognized local server"));
        EXPECT_FALSE(result.error().cause);
        break;
      case Outcome::timedOut:
        EXPECT_THAT(result, HasErrorCause(std::errc::timed_out));
        EXPECT_THAT(result, Not(HasErrorCause(std::errc::connection_refused)));
        // The deadline, not the test server's patience, ended the exchange.
        EXPECT_GE(elapsed, milliseconds(900));
        EXPECT_LT(elapsed, milliseconds(kServerPatienceMs));
        break;
      case Outcome::otherError:
        ASSERT_THAT(result, HasError(Ne("unrecognized local server")));
        EXPECT_TRUE(result.error().cause) << result.error().message;
        EXPECT_THAT(result, Not(HasErrorCause(std::errc::connection_refused)));
        break;
    }
    // The probe hangs up on every path, whether or not the server has finished.
    if (c.script.ending == Ending::waitForClient) {
      EXPECT_TRUE(server.sawClientClose());
    }
  }
}

TEST(ParseStartPages, OnlyADecimalNumberThatFits) {
  const struct {
    std::string_view text;
    std::optional<std::uint64_t> count;
  } cases[] = {
      {"0", 0},
      {"7", 7},
      {"007", 7},
      {"9999999999999999999", 9999999999999999999ULL},
      {"18446744073709551615", std::nullopt},  // 20 digits
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.0", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseStartPages(c.text), c.count) << "\"" << c.text << "\"";
}

TEST(RunningVersion, NothingListeningIsRecognisedAsRefused) {
  // Bound but not listening: the port stays ours, and a connection to it is refused.
  const RefusingPort bound;
  ProbeClient client(bound.endpoint());
  const Result<RunningServer> result = runningVersion(client, "GET");
  EXPECT_THAT(result, HasErrorCause(std::errc::connection_refused));
  EXPECT_THAT(result, HasError(Ne("unrecognized local server")));
}

TEST(RunningVersion, DescriptorShortageIsAnErrorValue) {
  if (test_support::kSanitizerNeedsDescriptors) GTEST_SKIP() << test_support::kSanitizerNeedsDescriptorsReason;
  // The reactor's eventfd and epoll instance (its timerfd is optional), then the socket:
  // whichever cannot be had, the probe ends with the shortage as its cause. With four free
  // the exchange itself runs.
  const RefusingPort bound;
  ProbeClient client(bound.endpoint());
  const int before = test_support::openDescriptorCount();
  for (int free = 0; free <= 4; ++free) {
    SCOPED_TRACE(std::to_string(free) + " free");
    std::optional<Result<RunningServer>> result;
    {
      const test_support::DescriptorShortage shortage(free);
      ASSERT_TRUE(shortage.applied());
      result.emplace(runningVersion(client, "GET"));
    }
    const std::errc expected = free < 4 ? std::errc::too_many_files_open : std::errc::connection_refused;
    EXPECT_THAT(*result, HasErrorCause(expected));
  }
  EXPECT_EQ(test_support::openDescriptorCount(), before) << "a descriptor was left open";
}

TEST(RunningVersion, SendsOnlyTheHealthRequest) {
  for (const char* method : {"GET", "OPTIONS"}) {
    SCOPED_TRACE(method);
    ScriptedServer server(Script(response(kOk, kVersion, kSignature)));
    ProbeClient client(server.endpoint());
    const Result<RunningServer> result = runningVersion(client, method);
    server.join();
    ASSERT_THAT(result, IsOk());
    EXPECT_EQ(result->version, "1.8.2");
    EXPECT_FALSE(result->replaced);

    const std::string request = server.lastRequest();
    EXPECT_EQ(request.rfind(std::string(method) + " /_tamsok/health HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("\r\nHost: 127.0.0.1:39147\r\n"), std::string::npos) << request;
    EXPECT_NE(request.find("\r\nConnection: close\r\n"), std::string::npos) << request;
    std::string lower;
    for (char ch : request) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(lower.find("origin:"), std::string::npos) << request;
    EXPECT_EQ(lower.find("cookie:"), std::string::npos) << request;
    EXPECT_EQ(lower.find("content-length:"), std::string::npos) << request;
  }
}

TEST(RunningVersion, RedirectIsNotFollowed) {
  ScriptedServer target(Script(response(kOk, kVersion, kSignature)));
  const std::string location =
      "Location: http://127.0.0.1:" + std::to_string(target.endpoint().port()) + "/_tamsok/health\r\n";
  ScriptedServer redirecting(Script(response("HTTP/1.1 302 Found", location, "")));
  ProbeClient client(redirecting.endpoint());
  const Result<RunningServer> result = runningVersion(client, "GET");
  EXPECT_THAT(result, HasError("unrecognized local server"));
  redirecting.join();
  // Whoever connects now gets the genuine answer: nobody had done so before.
  ProbeClient direct(target.endpoint());
  EXPECT_TRUE(runningVersion(direct, "GET").has_value());
}

TEST(ProbeClient, LongBodyIsCutAfterTheReadLimit) {
  // A body announced as 2 MiB of which 1 MiB is sent, on a connection that stays open:
  // the probe must stop after 22 bytes instead of waiting for the rest.
  const std::string body(1 << 20, 'x');
  ScriptedServer server(Script(response(kOk, kVersion + "Content-Length: 2097152\r\n", body, false)));
  ProbeClient client(server.endpoint());
  const Result<ProbeResponse> response = client.exchange("GET");
  server.join();
  ASSERT_THAT(response, IsOk());
  EXPECT_EQ(response->status, 200u);
  EXPECT_FALSE(response->bodyFailed);
  EXPECT_EQ(response->body, std::string(ProbeClient::kBodyReadLimit, 'x'));
  EXPECT_TRUE(server.sawClientClose());
}

// Every proxy setting points at the discard port, where nothing answers, and none
// exempts the loopback address.
class ProxyEnvironment {
 public:
  ProxyEnvironment() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      env_.set(name, "http://127.0.0.1:9");
    env_.set("no_proxy", "");
    env_.set("NO_PROXY", "");
  }

 private:
  test_support::ScopedEnvironment env_;
};

TEST(RunningVersion, IgnoresProxySettings) {
  const ProxyEnvironment proxies;
  ScriptedServer server(Script(response(kOk, kVersion, kSignature)));
  ProbeClient client(server.endpoint());
  const Result<RunningServer> result = runningVersion(client, "GET");
  server.join();
  ASSERT_THAT(result, IsOk());
  EXPECT_EQ(result->version, "1.8.2");
  EXPECT_FALSE(result->replaced);
  EXPECT_EQ(server.lastRequest().rfind("GET /_tamsok/health ", 0), 0u) << server.lastRequest();
}

TEST(RunningVersion, RefusesAMethodThatIsNotAToken) {
  // Nothing may be sent: a refused connection here would mean the request went out.
  const RefusingPort bound;
  ProbeClient client(bound.endpoint());
  for (const char* method : {"", "GET /x HTTP/1.1\r\nX-Injected:", "GET\r\n"}) {
    const Result<RunningServer> result = runningVersion(client, method);
    EXPECT_THAT(result, Not(IsOk())) << method;
    EXPECT_THAT(result, Not(HasErrorCause(std::errc::connection_refused))) << method;
  }
}

}  // namespace
}  // namespace tamsok::launcher
