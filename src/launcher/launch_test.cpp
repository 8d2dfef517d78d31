// The launch sequence against a scripted studio server on an ephemeral loopback port, a
// desktop that records what it was asked, a clock that only moves when the sequence
// pauses, and a process start that only records its arguments.
#include "launcher/launch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/product.hpp"
#include "platform/unique_fd.hpp"

namespace tamsok {
namespace {

using namespace std::chrono_literals;
using platform::UniqueFd;
using ::testing::ElementsAre;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

const std::string kHandOver =
    "이전 버전의 탐소크 작업실이 열려 있습니다. 탐소크 작업실 탭을 모두 닫고 ‘새 버전 열기’를 눌러 주세요. 이전 "
    "작업실이 종료되면 같은 주소에서 새 버전이 열립니다. 1.5.0 이하에서는 약 2분이 걸릴 수 있습니다.";
const std::string kOpenNew = "새 버전 열기";
const std::string kStillRunning =
    "이전 작업실이 아직 실행 중입니다. 다른 브라우저 창의 탐소크 탭까지 닫은 뒤 다시 열어 주세요.";
const std::string kCannotStart =
    "로컬 작업실을 시작할 수 없습니다. 앱을 다시 열고, 문제가 계속되면 다른 프로그램이 39147번 포트를 사용 중인지 "
    "확인하세요.";
const std::string kExe = "/Apps/Tamso-K.app/Contents/MacOS/Tamso-K";

// What happened, in order, across the sequence and the server: "GET", "OPTIONS" (a request
// that reached the server), "sleep 500", "dialog", "start", "open <url>".
class Journal {
 public:
  void add(std::string event) {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(event));
  }
  [[nodiscard]] std::vector<std::string> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  [[nodiscard]] int count(std::string_view event) const {
    auto all = events();
    return static_cast<int>(std::count(all.begin(), all.end(), event));
  }
  [[nodiscard]] std::size_t size() const {
    std::lock_guard lock(mu_);
    return events_.size();
  }
  // The events after the first `skip` of them.
  [[nodiscard]] std::vector<std::string> after(std::size_t skip) const {
    auto all = events();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(skip, all.size())), all.end()};
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> events_;
};

// How the server answers one health request.
struct Reply {
  enum Kind {
    studio,       // 200, the signature, and the version header unless version is absent
    unavailable,  // 503 "Closing", as a studio server that is shutting down
    hang,         // accepts and says nothing until the probe gives up
    foreign,      // some other HTTP server
  };
  Reply(Kind k = studio, std::optional<std::string> v = std::nullopt)  // NOLINT(google-explicit-constructor)
      : kind(k), version(std::move(v)) {}

  Kind kind;
  std::optional<std::string> version;
  bool thenLeave = false;  // stop listening before answering: the next probe is refused
};

Reply studioAt(std::string version) { return {Reply::studio, std::move(version)}; }
Reply leaving(Reply r) {
  r.thenLeave = true;
  return r;
}

bool waitReadable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeoutMs) == 1;
}

void sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string render(const Reply& r) {
  auto message = [](std::string_view status, std::string_view headers, std::string_view body) {
    return std::string(status) + "\r\n" + std::string(headers) + "Content-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + std::string(body);
  };
  switch (r.kind) {
    case Reply::studio:
      return message("HTTP/1.1 200 OK", r.version ? "X-TamsoK-Version: " + *r.version + "\r\n" : "", kHealthSignature);
    case Reply::unavailable:
      return message("HTTP/1.1 503 Service Unavailable", "", "Closing\n");
    case Reply::foreign:
      return message("HTTP/1.1 404 Not Found", "Server: other\r\n", "no such thing");
    case Reply::hang:
      break;
  }
  return {};
}

// A studio server stand-in on an ephemeral loopback port. Its port is bound from the start
// but only listens when told to, so "nothing listens" is a refused connection. Requests
// are answered one at a time from a queue of replies; once the queue holds one reply, that
// reply stays.
class ScriptedServer {
 public:
  explicit ScriptedServer(Journal& journal) : journal_(journal) {
    socket_ = boundSocket(0);
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~ScriptedServer() {
    stop_ = true;
    thread_.join();
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  [[nodiscard]] tcp::endpoint endpoint() const { return {boost::asio::ip::address_v4::loopback(), port_}; }

  // Starts (or resumes) listening and answering with these replies.
  void listen(std::deque<Reply> replies) {
    std::lock_guard lock(mu_);
    replies_ = std::move(replies);
    if (!socket_.valid()) socket_ = boundSocket(port_);
    ::listen(socket_.get(), 8);
    listening_ = true;
  }

  [[nodiscard]] int requests() const { return requests_; }

 private:
  static UniqueFd boundSocket(std::uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ADD_FAILURE() << "cannot bind a loopback socket on port " << port;
    }
    return fd;
  }

  void run() {
    while (!stop_) {
      int listener = -1;
      {
        std::lock_guard lock(mu_);
        if (listening_) listener = socket_.get();
      }
      if (listener < 0 || !waitReadable(listener, 20)) {
        if (listener < 0) std::this_thread::sleep_for(5ms);
        continue;
      }
      UniqueFd conn(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
      if (conn.valid()) answer(conn);
    }
  }

  void answer(const UniqueFd& conn) {
    std::string request;
    char buf[2048];
    while (request.find("\r\n\r\n") == std::string::npos) {
      if (!waitReadable(conn.get(), 2000)) return;
      const ssize_t n = ::recv(conn.get(), buf, sizeof buf, 0);
      if (n <= 0) return;
      request.append(buf, static_cast<std::size_t>(n));
    }
    ++requests_;
    journal_.add(request.substr(0, request.find(' ')));
    Reply reply;
    {
      std::lock_guard lock(mu_);
      reply = replies_.front();
      if (replies_.size() > 1) replies_.pop_front();
      // Closed before the answer goes out, so the probe that follows it is refused.
      if (reply.thenLeave) {
        socket_.reset();
        listening_ = false;
      }
    }
    if (reply.kind == Reply::hang) {
      // Until the probe closes its end after its time limit; the cap keeps a broken probe
      // from stalling the test for good.
      while (waitReadable(conn.get(), 3000) && ::recv(conn.get(), buf, sizeof buf, 0) > 0) {
      }
      return;
    }
    sendAll(conn.get(), render(reply));
  }

  Journal& journal_;
  std::mutex mu_;
  UniqueFd socket_;
  std::uint16_t port_ = 0;
  bool listening_ = false;
  std::deque<Reply> replies_{studioAt("1.8.2")};
  std::atomic<int> requests_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Dialog {
  std::string message, extraLabel, defaultLabel;
};

class FakeDesktop final : public platform::Desktop {
 public:
  explicit FakeDesktop(Journal& journal) : journal_(journal) {}

  Result<std::string> updateChoice(std::string_view message, std::string_view extraLabel,
                                   std::string_view defaultLabel) const override {
    journal_.add("dialog");
    dialogs.push_back({std::string(message), std::string(extraLabel), std::string(defaultLabel)});
    if (onDialog) onDialog();
    return answer;
  }
  void showFailureAlert(std::string_view message) const override { alerts.emplace_back(message); }
  Status openURL(std::string_view url) const override {
    journal_.add("open " + std::string(url));
    return openResult;
  }
  Status revealItem(std::string_view) const override {
    ADD_FAILURE() << "the launch never reveals anything";
    return {};
  }

  Result<std::string> answer = kOpenNew;
  Status openResult;
  std::function<void()> onDialog;
  mutable std::vector<Dialog> dialogs;
  mutable std::vector<std::string> alerts;

 private:
  Journal& journal_;
};

class LaunchTest : public ::testing::Test {
 protected:
  LaunchTest() {
    context_.guide = [this](const std::string& path) {
      guidedWith_ = path;
      return guide_;
    };
    context_.desktop = &desktop_;
    context_.probe = ProbeClient(server_.endpoint());
    context_.startServer = [this](const std::vector<std::string>& argv) -> Status {
      journal_.add("start");
      starts_.push_back(argv);
      if (onStart_) onStart_();
      return startResult_;
    };
    context_.now = [this] { return now_; };
    context_.sleep = [this](Clock::duration pause) {
      journal_.add("sleep " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(pause).count()));
      now_ += pause;
    };
  }

  Status run() { return launch(kExe, context_); }

  // The started server comes up as a studio server of our own version.
  void startedServerAnswers() {
    onStart_ = [this] { server_.listen({studioAt("1.8.2")}); };
  }
  // How far the clock moved since the user answered the dialog (or since the start).
  void markTime() { mark_ = now_; }
  [[nodiscard]] Clock::duration sinceMark() const { return now_ - mark_; }

  Journal journal_;
  ScriptedServer server_{journal_};
  FakeDesktop desktop_{journal_};
  LaunchContext context_;
  GuideOutcome guide_;
  std::string guidedWith_;
  std::vector<std::vector<std::string>> starts_;
  std::function<void()> onStart_;
  Status startResult_;
  Clock::time_point now_{Clock::duration(1h)};
  Clock::time_point mark_;
};

const std::vector<std::string> kServeArgv = {kExe, "--serve"};
const std::string kOpenStart = "open http://127.0.0.1:39147/";

TEST_F(LaunchTest, GuidanceThatHandledTheStartEndsTheRunBeforeAnyProbe) {
  server_.listen({studioAt("1.5.0")});
  for (Status status : {Status(), Status(Error("exit status 1"))}) {
    guide_ = {true, status};
    Status outcome = run();
    EXPECT_EQ(outcome.has_value(), status.has_value());
    if (!status) {
      EXPECT_EQ(outcome.error().message, "exit status 1");
    }
  }
  EXPECT_EQ(guidedWith_, kExe);
  EXPECT_EQ(server_.requests(), 0);
  EXPECT_THAT(journal_.events(), ElementsAre());
}

TEST_F(LaunchTest, NothingListeningStartsTheServerAndOpensTheBrowserOnceItAnswers) {
  startedServerAnswers();
  ASSERT_TRUE(run());
  EXPECT_THAT(starts_, ElementsAre(kServeArgv));
  // The refused first probe never reaches the server; the first start probe follows the
  // start without a pause and finds the server.
  EXPECT_THAT(journal_.events(), ElementsAre("start", "GET", kOpenStart));
  EXPECT_TRUE(desktop_.dialogs.empty());
}

TEST_F(LaunchTest, StartWaitProbesEvery100msUntilTheServerAnswers) {
  // The new server needs a while: its port is refused for the first probes, then it
  // answers 503 once, then as itself.
  int startProbes = 0;
  context_.sleep = [&](Clock::duration pause) {
    journal_.add("sleep " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(pause).count()));
    now_ += pause;
    if (++startProbes == 3) server_.listen({{Reply::unavailable}, studioAt("1.8.2")});
  };
  ASSERT_TRUE(run());
  EXPECT_THAT(journal_.events(),
              ElementsAre("start", "sleep 100", "sleep 100", "sleep 100", "GET", "sleep 100", "GET", kOpenStart));
}

TEST_F(LaunchTest, ServerOfThisOrANewerVersionIsUsedAsItIs) {
  for (const char* version : {"1.8.2", "1.8.3", "1.9.0", "1.10.0", "2.0.0"}) {
    SCOPED_TRACE(version);
    server_.listen({studioAt(version)});
    const int before = journal_.count("GET");
    ASSERT_TRUE(run());
    EXPECT_EQ(journal_.count("GET"), before + 1);
    EXPECT_EQ(journal_.events().back(), kOpenStart);
  }
  EXPECT_TRUE(starts_.empty());
  EXPECT_TRUE(desktop_.dialogs.empty());
  EXPECT_EQ(journal_.count("OPTIONS"), 0);
  EXPECT_EQ(journal_.count(kOpenStart), 5);
}

TEST_F(LaunchTest, FailedFirstProbeOfAnyKindStartsTheServer) {
  // Something that is not a studio server of any version holds the port, answers 503 as a
  // server that is shutting down, or accepts and hangs past the probe's time limit. None
  // of these is an older server: no dialog, the server is started at once.
  for (Reply::Kind kind : {Reply::foreign, Reply::unavailable, Reply::hang}) {
    SCOPED_TRACE(kind);
    starts_.clear();
    server_.listen({{kind}, studioAt("1.8.2")});
    const auto mark = journal_.size();
    ASSERT_TRUE(run());
    EXPECT_THAT(starts_, ElementsAre(kServeArgv));
    EXPECT_THAT(journal_.after(mark), ElementsAre("GET", "start", "GET", kOpenStart));
  }
  EXPECT_TRUE(desktop_.dialogs.empty());
}

TEST_F(LaunchTest, OlderOrUnreadableVersionAsksTheUserAndCancelEndsQuietly) {
  // No version header, a version that does not parse, older versions.
  const std::vector<std::optional<std::string>> versions = {std::nullopt, "", "1.8", "01.8.2", "1.8.1", "1.5.0"};
  for (const auto& version : versions) {
    SCOPED_TRACE(version.value_or("(no header)"));
    for (const char* answer : {"취소", "", "Something else"}) {
      desktop_.dialogs.clear();
      desktop_.answer = std::string(answer);
      server_.listen({{Reply::studio, version}});
      EXPECT_TRUE(run());
      ASSERT_EQ(desktop_.dialogs.size(), 1U);
      EXPECT_EQ(desktop_.dialogs[0].message, kHandOver);
      EXPECT_EQ(desktop_.dialogs[0].extraLabel, "");
      EXPECT_EQ(desktop_.dialogs[0].defaultLabel, kOpenNew);
    }
  }
  EXPECT_TRUE(starts_.empty());
  EXPECT_EQ(journal_.count("OPTIONS"), 0);
  EXPECT_EQ(journal_.count(kOpenStart), 0);
  EXPECT_TRUE(desktop_.alerts.empty());
}

TEST_F(LaunchTest, DialogErrorIsReturnedAndNothingElseHappens) {
  server_.listen({studioAt("1.5.0")});
  desktop_.answer = Error("exit status 5");
  Status outcome = run();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "exit status 5");
  EXPECT_THAT(journal_.events(), ElementsAre("GET", "dialog"));
}

TEST_F(LaunchTest, HandOverWaitsWithOptionsUntilTheOlderServerHasGone) {
  // The older server stays through a 503 while it shuts down and a probe that runs into
  // the time limit, then closes its port.
  server_.listen({studioAt("1.5.0"),
                  studioAt("1.5.0"),
                  studioAt("1.8"),
                  {Reply::unavailable},
                  {Reply::hang},
                  leaving({Reply::unavailable})});
  startedServerAnswers();
  ASSERT_TRUE(run());
  EXPECT_THAT(journal_.events(), ElementsAre("GET", "dialog",         //
                                             "OPTIONS", "sleep 500",  // 1.5.0
                                             "OPTIONS", "sleep 500",  // 1.8
                                             "OPTIONS", "sleep 500",  // 503
                                             "OPTIONS", "sleep 500",  // time limit
                                             "OPTIONS", "sleep 500",  // 503, then the port closes
                                             "start", "GET", kOpenStart));
  EXPECT_THAT(starts_, ElementsAre(kServeArgv));
}

TEST_F(LaunchTest, CompatibleServerAppearingDuringTheHandOverIsUsed) {
  for (const char* version : {"1.8.2", "1.9.0"}) {
    SCOPED_TRACE(version);
    server_.listen({studioAt("1.5.0"), studioAt("1.5.0"), studioAt(version)});
    const auto mark = journal_.size();
    ASSERT_TRUE(run());
    EXPECT_THAT(journal_.after(mark), ElementsAre("GET", "dialog", "OPTIONS", "sleep 500", "OPTIONS", kOpenStart));
  }
  EXPECT_TRUE(starts_.empty());
}

TEST_F(LaunchTest, OlderServerThatStaysPast180sEndsTheHandOver) {
  server_.listen({studioAt("1.5.0")});
  // The user takes a long time to answer: the deadline counts from the answer.
  desktop_.onDialog = [this] {
    now_ += 1000s;
    markTime();
  };
  Status outcome = run();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, kStillRunning);
  // Probes at 0, 0.5, ... 180 s (not yet past the deadline) and 180.5 s.
  EXPECT_EQ(journal_.count("OPTIONS"), 362);
  EXPECT_EQ(journal_.count("sleep 500"), 361);
  EXPECT_EQ(sinceMark(), 180500ms);
  EXPECT_EQ(journal_.events().back(), "OPTIONS");
  EXPECT_TRUE(starts_.empty());
  EXPECT_EQ(journal_.count(kOpenStart), 0);
}

TEST_F(LaunchTest, HandOverDeadlineIsTestedOnlyAfterAProbe) {
  // One pause carries the clock far past the deadline; the probe after it finds the port
  // free, and the launch goes on.
  server_.listen({studioAt("1.5.0"), leaving(studioAt("1.5.0"))});
  context_.sleep = [this](Clock::duration pause) { now_ += pause + 1h; };
  startedServerAnswers();
  ASSERT_TRUE(run());
  EXPECT_THAT(journal_.events(), ElementsAre("GET", "dialog", "OPTIONS", "start", "GET", kOpenStart));
}

TEST_F(LaunchTest, StartedServerThatNeverAnswersEndsTheStartWaitAfter6s) {
  // A foreign program holds the port, so the new server cannot take it; the wait runs out
  // even when the start itself took long.
  server_.listen({{Reply::foreign}});
  onStart_ = [this] {
    now_ += 30s;
    markTime();
  };
  Status outcome = run();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, kCannotStart);
  EXPECT_THAT(starts_, ElementsAre(kServeArgv));
  // Start probes at 0, 0.1, ... 6 s and 6.1 s, after the first probe.
  EXPECT_EQ(journal_.count("GET"), 1 + 62);
  EXPECT_EQ(journal_.count("sleep 100"), 61);
  EXPECT_EQ(sinceMark(), 6100ms);
  EXPECT_EQ(journal_.count(kOpenStart), 0);
}

TEST_F(LaunchTest, StartDeadlineIsTestedOnlyAfterAProbe) {
  context_.sleep = [this](Clock::duration pause) {
    now_ += pause + 1h;
    server_.listen({studioAt("1.8.2")});
  };
  ASSERT_TRUE(run());
  EXPECT_THAT(journal_.events(), ElementsAre("start", "GET", kOpenStart));
}

TEST_F(LaunchTest, StartFailureIsReturnedUnchanged) {
  startResult_ = Error("/Apps/Tamso-K.app/Contents/MacOS/Tamso-K: Permission denied");
  Status outcome = run();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "/Apps/Tamso-K.app/Contents/MacOS/Tamso-K: Permission denied");
  EXPECT_THAT(journal_.events(), ElementsAre("start"));
}

TEST_F(LaunchTest, BrowserToolFailureIsReturnedAlthoughTheServerRuns) {
  desktop_.openResult = Error("exit status 4");
  // Found running, and started here.
  server_.listen({studioAt("1.8.2")});
  Status found = run();
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message, "exit status 4");

  ScriptedServer freshPort(journal_);
  context_.probe = ProbeClient(freshPort.endpoint());
  onStart_ = [&] { freshPort.listen({studioAt("1.8.2")}); };
  Status started = run();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, "exit status 4");
  EXPECT_THAT(journal_.events(), ElementsAre("GET", kOpenStart, "start", "GET", kOpenStart));
}

}  // namespace
}  // namespace tamsok
