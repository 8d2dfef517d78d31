// The launch sequence against a scripted studio server on an ephemeral loopback port, a
// desktop that records what it was asked, a clock that only moves when the sequence
// pauses, and a process start that only records its arguments.
#include "launcher/launch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/descriptors.hpp"
#include "support/result_matchers.hpp"
#include "support/scripted_health_server.hpp"

namespace tamsok::launcher {
namespace {

using namespace std::chrono_literals;
using test_support::HasError;
using test_support::HasErrorCause;
using test_support::IsOk;
using test_support::leaving;
using test_support::replacedStudioAt;
using test_support::ScriptedHealthServer;
using test_support::studioAt;
using test_support::studioThatServed;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Clock = std::chrono::steady_clock;
using Reply = test_support::HealthReply;

const std::string kHandOver =
    "이전 버전의 탐소크 작업실이 열려 있습니다. 탐소크 작업실 탭을 모두 닫고 ‘새 버전 열기’를 눌러 주세요. 이전 "
    "작업실이 종료되면 같은 주소에서 새 버전이 열립니다. 1.5.0 이하에서는 약 2분이 걸릴 수 있습니다.";
const std::string kOpenNew = "새 버전 열기";
const std::string kStillRunning =
    "이전 작업실이 아직 실행 중입니다. 다른 브라우저 창의 탐소크 탭까지 닫은 뒤 다시 열어 주세요.";
const std::string kWaiting =
    "열려 있는 탐소크 작업실 탭을 모두 닫아 주세요. 탭이 모두 닫히면 이전 작업실이 종료되고 새 버전이 열립니다.";
const std::string kTabStillOpen =
    "탐소크 작업실 탭이 아직 열려 있습니다. 이 창 뒤나 다른 브라우저 창에 남은 탐소크 작업실 탭까지 모두 닫아 주세요. "
    "1.5.0 이하에서는 탭을 닫은 뒤에도 약 2분이 걸릴 수 있습니다.";
const std::string kCannotStart =
    "로컬 작업실을 시작할 수 없습니다. 앱을 다시 열고, 문제가 계속되면 다른 프로그램이 39147번 포트를 사용 중인지 "
    "확인하세요.";
const std::string kOtherUsers =
    "이 컴퓨터의 다른 사용자가 탐소크 작업실을 열어 두었습니다. 그 사용자가 작업실을 닫은 뒤에 다시 열어 주세요.";
const std::string kOwnerUnknown =
    "cannot tell which user's server listens on 127.0.0.1:39147, so it is taken for this user's: ";
const std::string kExe = "/Apps/Tamso-K.app/Contents/MacOS/Tamso-K";

// The message is joined from pieces and the port's spelling; its bytes are these.
TEST(LaunchTexts, ServerDidNotStartMessageIsTheExactText) { EXPECT_EQ(kServerDidNotStartMessage, kCannotStart); }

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

// A studio server stand-in on an ephemeral loopback port. Its port is bound from the start
// but only listens when told to, so "nothing listens" is a refused connection. Requests
// are answered one at a time from a queue of replies; once the queue holds one reply, that
// reply stays. Each request that arrives goes into the journal.
class ScriptedServer : public ScriptedHealthServer {
 public:
  explicit ScriptedServer(Journal& journal)
      : ScriptedHealthServer(
            std::deque<Reply>{},
            {.listening = false, .onRequest = [&journal](const std::string& method) { journal.add(method); }}) {}
};

struct Dialog {
  std::string message, extraLabel, defaultLabel;
};

// A wait window that notes its looks ("look"), each new message ("message <text>") and its
// end ("closed") in the journal, and reports a cancel from its Nth look on (0: never).
class FakeWaitWindow final : public desktop::WaitWindow {
 public:
  FakeWaitWindow(Journal& journal, int cancelOnLook) : journal_(journal), cancelOnLook_(cancelOnLook) {}
  ~FakeWaitWindow() override { journal_.add("closed"); }
  FakeWaitWindow(const FakeWaitWindow&) = delete;
  FakeWaitWindow& operator=(const FakeWaitWindow&) = delete;

  bool cancelled() override {
    journal_.add("look");
    return cancelOnLook_ > 0 && ++looks_ >= cancelOnLook_;
  }
  void changeMessage(std::string_view message) override { journal_.add("message " + std::string(message)); }

 private:
  Journal& journal_;
  int cancelOnLook_;
  int looks_ = 0;
};

class FakeDesktop final : public desktop::Desktop {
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
  std::unique_ptr<desktop::WaitWindow> showWaitWindow(std::string_view message) const override {
    if (!hasWaitWindow) return nullptr;
    journal_.add("window");
    waitMessages.emplace_back(message);
    return std::make_unique<FakeWaitWindow>(journal_, cancelOnLook);
  }
  // Asks whether the page has arrived until it has, at most 10 times, noting each answer.
  Status openURL(std::string_view url, const desktop::PageShown& pageShown) const override {
    journal_.add("open " + std::string(url));
    for (int ask = 0; pageShown && ask < 10; ++ask) {
      const bool shown = pageShown();
      journal_.add(shown ? "page shown" : "no page yet");
      if (shown) break;
    }
    return openResult;
  }
  Status revealItem(std::string_view) const override {
    ADD_FAILURE() << "the launch never reveals anything";
    return {};
  }
  // The guidance, which looks for installed copies, is stood in for as a whole.
  std::vector<std::string> installFolders(const char*) const override {
    ADD_FAILURE() << "the launch never looks for installed copies itself";
    return {};
  }
  std::string_view replacementAdvice() const override {
    ADD_FAILURE() << "the launch never words the guidance itself";
    return {};
  }

  Result<std::string> answer = kOpenNew;
  Status openResult;
  bool hasWaitWindow = false;
  int cancelOnLook = 0;
  mutable std::vector<std::string> waitMessages;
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
    context_.portOwner = [this] {
      const auto events = journal_.events();
      ownerAskedAfter_.push_back(events.empty() ? "" : events.back());
      return owner_;
    };
    context_.user = kUser;
    context_.notice = [this](std::string_view message) { notices_.emplace_back(message); };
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
  update::GuideOutcome guide_;
  std::string guidedWith_;
  std::vector<std::vector<std::string>> starts_;
  std::function<void()> onStart_;
  Status startResult_;
  Clock::time_point now_{Clock::duration(1h)};
  Clock::time_point mark_;
  static constexpr std::uint32_t kUser = 1000;
  Result<platform::SocketOwner> owner_ = platform::SocketOwner(kUser);
  // For each time the owner was asked, the last event before it.
  std::vector<std::string> ownerAskedAfter_;
  std::vector<std::string> notices_;
};

const std::vector<std::string> kServeArgv = {kExe, "--serve"};
const std::string kOpenStart = "open http://127.0.0.1:39147/";

TEST_F(LaunchTest, GuidanceThatHandledTheStartEndsTheRunBeforeAnyProbe) {
  server_.listen({studioAt("1.5.0")});
  for (const Status& status : {Status(), Status(Error("exit status 1"))}) {
    guide_ = {true, status};
    Status outcome = run();
    if (status) {
      EXPECT_THAT(outcome, IsOk());
    } else {
      EXPECT_THAT(outcome, HasError("exit status 1"));
    }
  }
  EXPECT_EQ(guidedWith_, kExe);
  EXPECT_EQ(server_.requestCount(), 0);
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
  // of these is an older server: no dialog, the server is started at once. (A probe that
  // cannot be made for want of descriptors is another matter: see below.)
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

TEST_F(LaunchTest, FirstProbeShortOfDescriptorsEndsTheLaunchAtOnce) {
  if (test_support::kSanitizerNeedsDescriptors) GTEST_SKIP() << test_support::kSanitizerNeedsDescriptorsReason;
  // A probe that cannot even be made says nothing about the port, and a server started now
  // could not be probed either: the shortage is the launch's error, and nothing is started.
  server_.listen({studioAt("1.8.2")});
  std::optional<Status> outcome;
  {
    const test_support::DescriptorShortage shortage(1);
    ASSERT_TRUE(shortage.applied());
    outcome.emplace(run());
  }
  EXPECT_THAT(*outcome, HasErrorCause(std::errc::too_many_files_open));
  EXPECT_TRUE(starts_.empty());
  EXPECT_EQ(journal_.count(kOpenStart), 0);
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

// The origin is the same for every user of the computer: another user's server, whatever
// its version, would run that account's pages with this user's stored studio data. It is
// refused before anything is asked, waited for, started or opened.
TEST_F(LaunchTest, ServerOfAnotherUserIsRefusedWhateverItsVersion) {
  owner_ = platform::SocketOwner(kUser + 1);
  const std::vector<std::pair<const char*, Reply>> servers = {
      {"no version header", Reply(Reply::studio)},
      {"unreadable version", studioAt("1.8")},
      {"older", studioAt("1.8.1")},
      {"much older", studioAt("1.5.0")},
      {"this version", studioAt("1.8.2")},
      {"newer", studioAt("1.9.0")},
      {"far newer", studioAt("9.9.9")},
      {"this version, replaced", replacedStudioAt("1.8.2")},
      {"newer, replaced", replacedStudioAt("1.9.0")},
  };
  for (const auto& [name, reply] : servers) {
    SCOPED_TRACE(name);
    server_.listen({reply});
    const auto mark = journal_.size();
    ownerAskedAfter_.clear();
    Status outcome = run();
    EXPECT_THAT(outcome, HasError(kOtherUsers));
    EXPECT_THAT(journal_.after(mark), ElementsAre("GET"));
    EXPECT_THAT(ownerAskedAfter_, ElementsAre("GET"));
  }
  for (const std::uint32_t owner : {0U, kUser - 1}) {
    owner_ = platform::SocketOwner(owner);
    server_.listen({studioAt("1.8.2")});
    EXPECT_THAT(run(), HasError(kOtherUsers)) << owner;
  }
  // Windows tells a listener's user only as this user or another one.
  context_.user = platform::SocketOwner::thisUser();
  owner_ = platform::SocketOwner::anotherUser();
  server_.listen({studioAt("1.8.2")});
  EXPECT_THAT(run(), HasError(kOtherUsers)) << "another user, as Windows tells it";
  EXPECT_TRUE(desktop_.dialogs.empty());
  EXPECT_TRUE(starts_.empty());
  EXPECT_EQ(journal_.count(kOpenStart), 0);
  EXPECT_TRUE(notices_.empty());
}

TEST_F(LaunchTest, ServerOfThisUserIsAskedAboutOnceBeforeItIsUsed) {
  server_.listen({studioAt("1.8.2")});
  ASSERT_TRUE(run());
  EXPECT_THAT(journal_.events(), ElementsAre("GET", kOpenStart));
  EXPECT_THAT(ownerAskedAfter_, ElementsAre("GET"));
  EXPECT_TRUE(notices_.empty());
}

// The port is free again once an older server leaves, and between a start and its server's
// bind: whichever server the browser is opened on is asked about first.
TEST_F(LaunchTest, ServerOfAnotherUserThatTookThePortSinceIsRefusedBeforeTheBrowserOpens) {
  // A start whose server lost the port to another user's.
  onStart_ = [this] {
    owner_ = platform::SocketOwner(kUser + 1);
    server_.listen({studioAt("1.8.2")});
  };
  EXPECT_THAT(run(), HasError(kOtherUsers));
  EXPECT_THAT(journal_.events(), ElementsAre("start", "GET"));
  EXPECT_THAT(ownerAskedAfter_, ElementsAre("GET"));

  // This user's older server is handed over; another user's comes up in its place.
  desktop_.onDialog = [this] { owner_ = platform::SocketOwner(kUser + 1); };
  for (const bool appearsDuringTheWait : {true, false}) {
    SCOPED_TRACE(appearsDuringTheWait ? "during the wait" : "after a start");
    owner_ = platform::SocketOwner(kUser);
    if (appearsDuringTheWait) {
      server_.listen({studioAt("1.5.0"), studioAt("1.8.2")});
    } else {
      server_.listen({studioAt("1.5.0"), leaving(studioAt("1.5.0"))});
      onStart_ = [this] { server_.listen({studioAt("1.8.2")}); };
    }
    const auto mark = journal_.size();
    ownerAskedAfter_.clear();
    EXPECT_THAT(run(), HasError(kOtherUsers));
    if (appearsDuringTheWait) {
      EXPECT_THAT(journal_.after(mark), ElementsAre("GET", "dialog", "OPTIONS"));
      EXPECT_THAT(ownerAskedAfter_, ElementsAre("GET", "OPTIONS"));
    } else {
      EXPECT_THAT(journal_.after(mark), ElementsAre("GET", "dialog", "OPTIONS", "sleep 500", "start", "GET"));
      EXPECT_THAT(ownerAskedAfter_, ElementsAre("GET", "GET"));
    }
  }
  EXPECT_EQ(journal_.count(kOpenStart), 0);
}

// An owner that cannot be told is logged with the reason, once for each server asked about,
// and the launch goes on as for this user's server.
TEST_F(LaunchTest, OwnerThatCannotBeToldIsNotedAndTheServerTakenForThisUsers) {
  owner_ = Error("/proc/net/tcp6 line 3: cannot be read");
  server_.listen({studioAt("1.8.2")});
  ASSERT_TRUE(run());
  EXPECT_THAT(journal_.events(), ElementsAre("GET", kOpenStart));
  EXPECT_THAT(notices_, ElementsAre(kOwnerUnknown + "/proc/net/tcp6 line 3: cannot be read"));

  // Nothing to ask about when nothing answered the first probe; the started server is.
  notices_.clear();
  ScriptedServer freshPort(journal_);
  context_.probe = ProbeClient(freshPort.endpoint());
  onStart_ = [&] { freshPort.listen({studioAt("1.8.2")}); };
  owner_ = Error("no listener on the loopback address at port 39147 is listed");
  const auto mark = journal_.size();
  ASSERT_TRUE(run());
  EXPECT_THAT(journal_.after(mark), ElementsAre("start", "GET", kOpenStart));
  EXPECT_THAT(notices_, ElementsAre(kOwnerUnknown + "no listener on the loopback address at port 39147 is listed"));
  EXPECT_TRUE(desktop_.alerts.empty());
}

TEST_F(LaunchTest, OlderServerOfThisUserOrOfAnUnknownOwnerIsHandedOverAsBefore) {
  for (const bool known : {true, false}) {
    SCOPED_TRACE(known ? "this user" : "unknown owner");
    owner_ = known ? Result<platform::SocketOwner>(kUser) : Error("users 1000 and 1001");
    desktop_.dialogs.clear();
    notices_.clear();
    server_.listen({studioAt("1.5.0"), leaving(studioAt("1.5.0"))});
    startedServerAnswers();
    const auto mark = journal_.size();
    ASSERT_TRUE(run());
    EXPECT_THAT(journal_.after(mark), ElementsAre("GET", "dialog", "OPTIONS", "sleep 500", "start", "GET", kOpenStart));
    ASSERT_EQ(desktop_.dialogs.size(), 1U);
    EXPECT_EQ(desktop_.dialogs[0].message, kHandOver);
    // Asked about before the question, and the server started in its place before the browser.
    if (known) {
      EXPECT_TRUE(notices_.empty());
    } else {
      EXPECT_THAT(notices_, ElementsAre(kOwnerUnknown + "users 1000 and 1001", kOwnerUnknown + "users 1000 and 1001"));
    }
  }
}

// A server whose studio folder was replaced under it (the same version reinstalled, say)
// answers every page with the text that says so: whatever its version, it is handed over
// like an older one, and the wait goes on while it still answers.
TEST_F(LaunchTest, ReplacedServerOfThisOrANewerVersionIsHandedOverLikeAnOlderOne) {
  for (const char* version : {"1.8.2", "1.9.0"}) {
    SCOPED_TRACE(version);
    desktop_.dialogs.clear();
    server_.listen({replacedStudioAt(version), replacedStudioAt(version), leaving(replacedStudioAt(version))});
    startedServerAnswers();
    const auto mark = journal_.size();
    ASSERT_TRUE(run());
    EXPECT_THAT(journal_.after(mark), ElementsAre("GET", "dialog",         //
                                                  "OPTIONS", "sleep 500",  // still replaced
                                                  "OPTIONS", "sleep 500",  // replaced, then the port closes
                                                  "start", "GET", kOpenStart));
    ASSERT_EQ(desktop_.dialogs.size(), 1U);
    EXPECT_EQ(desktop_.dialogs[0].message, kHandOver);
  }
  EXPECT_THAT(starts_, ElementsAre(kServeArgv, kServeArgv));
}

TEST_F(LaunchTest, DialogErrorIsReturnedAndNothingElseHappens) {
  server_.listen({studioAt("1.5.0")});
  desktop_.answer = Error("exit status 5");
  Status outcome = run();
  EXPECT_THAT(outcome, HasError("exit status 5"));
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
  EXPECT_THAT(outcome, HasError(kStillRunning));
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

// The window closes when the wait ends, whichever way. A Cancel pressed just before the older
// server left, or a compatible one came up, still ends the launch: the window is read after
// the probe that finds the port free (a refused connection reaches no server, so it leaves
// no "OPTIONS") or the compatible server there, before that answer is acted on.
TEST_F(LaunchTest, HandOverWaitShowsAWindowThatClosesWhenTheWaitEndsEitherWay) {
  desktop_.hasWaitWindow = true;
  struct Case {
    const char* name;
    int cancelOnLook;  // 0: never
    std::deque<Reply> replies;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"the older server leaves",
       0,
       {studioAt("1.5.0"), studioAt("1.5.0"), leaving(studioAt("1.5.0"))},
       {"GET", "dialog", "window", "OPTIONS", "look", "sleep 500", "OPTIONS", "look", "sleep 500", "look", "closed",
        "start", "GET", kOpenStart}},
      {"a compatible server appears",
       0,
       {studioAt("1.5.0"), studioAt("1.8.2")},
       {"GET", "dialog", "window", "OPTIONS", "look", "closed", kOpenStart}},
      {"cancelled just before the older server left",
       2,
       {studioAt("1.5.0"), leaving(studioAt("1.5.0"))},
       {"GET", "dialog", "window", "OPTIONS", "look", "sleep 500", "look", "closed"}},
      {"cancelled just before a compatible server answered",
       2,
       {studioAt("1.5.0"), studioAt("1.5.0"), studioAt("1.8.2")},
       {"GET", "dialog", "window", "OPTIONS", "look", "sleep 500", "OPTIONS", "look", "closed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    desktop_.cancelOnLook = c.cancelOnLook;
    server_.listen(c.replies);
    startedServerAnswers();
    const auto mark = journal_.size();
    ASSERT_TRUE(run());
    EXPECT_THAT(journal_.after(mark), ElementsAreArray(c.events));
  }
  EXPECT_THAT(desktop_.waitMessages, ElementsAre(kWaiting, kWaiting, kWaiting, kWaiting));
  EXPECT_EQ(starts_.size(), 1U);
}

// A server leaves 10 to 15 s after its last tab closed: one still there 30 s into the wait
// is kept by a tab, and the window says so, once, after the probe that finds it there at
// 30 s. The window is told nothing else.
TEST_F(LaunchTest, HandOverWindowSaysATabIsStillOpenOnceThirtySecondsIntoTheWait) {
  desktop_.hasWaitWindow = true;
  const std::string told = "message " + kTabStillOpen;
  struct Case {
    const char* name;
    int answeredProbes;  // by the older server, which then leaves; 0: it stays to the end
    int toldAfterLook;   // 0: never told
  };
  const Case cases[] = {
      {"leaves after the probe at 29.5 s", 60, 0},
      {"leaves after the probe at 30 s", 61, 61},
      {"leaves after the probe at 60 s", 121, 61},
      {"stays past the deadline", 0, 61},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::deque<Reply> replies(static_cast<std::size_t>(std::max(c.answeredProbes, 1)), studioAt("1.5.0"));
    replies.push_front(studioAt("1.5.0"));  // the first probe's
    if (c.answeredProbes > 0) replies.back() = leaving(replies.back());
    server_.listen(replies);
    startedServerAnswers();
    const auto mark = journal_.size();
    Status outcome = run();
    if (c.answeredProbes > 0) {
      EXPECT_THAT(outcome, IsOk());
    } else {
      EXPECT_THAT(outcome, HasError(kStillRunning));
    }
    const std::vector<std::string> events = journal_.after(mark);
    EXPECT_EQ(std::count(events.begin(), events.end(), told), c.toldAfterLook > 0 ? 1 : 0);
    const auto lookBefore = [&](auto at) { return std::count(events.begin(), at, std::string("look")); };
    const auto message = std::find_if(events.begin(), events.end(),
                                      [](const std::string& event) { return event.starts_with("message "); });
    if (c.toldAfterLook > 0) {
      ASSERT_NE(message, events.end());
      EXPECT_EQ(*message, told);
      EXPECT_EQ(lookBefore(message), c.toldAfterLook);
      EXPECT_EQ(std::count(events.begin(), message, std::string("sleep 500")), 60) << "30 s of pauses before";
      EXPECT_EQ(*(message - 1), "look");
      EXPECT_EQ(*(message + 1), "sleep 500");
      EXPECT_EQ(std::count_if(events.begin(), events.end(),
                              [](const std::string& event) { return event.starts_with("message "); }),
                1);
    } else {
      EXPECT_EQ(message, events.end());
    }
    EXPECT_EQ(events.back(), c.answeredProbes > 0 ? kOpenStart : "closed");
  }
}

// The window is looked at before it is told anything: one cancelled by the look after the
// probe at 30 s has gone, and is told nothing.
TEST_F(LaunchTest, HandOverWindowCancelledAtThirtySecondsIsToldNothing) {
  desktop_.hasWaitWindow = true;
  desktop_.cancelOnLook = 61;
  server_.listen({studioAt("1.5.0")});
  ASSERT_TRUE(run());
  const auto events = journal_.events();
  EXPECT_EQ(journal_.count("look"), 61);
  EXPECT_EQ(journal_.count("sleep 500"), 60);
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const std::string& event) { return event.starts_with("message "); }),
            0);
  EXPECT_EQ(events.back(), "closed");
  EXPECT_TRUE(starts_.empty());
}

TEST_F(LaunchTest, HandOverWindowsCancelEndsTheLaunchQuietly) {
  desktop_.hasWaitWindow = true;
  desktop_.cancelOnLook = 2;
  server_.listen({studioAt("1.5.0")});
  ASSERT_TRUE(run());
  EXPECT_THAT(journal_.events(),
              ElementsAre("GET", "dialog", "window", "OPTIONS", "look", "sleep 500", "OPTIONS", "look", "closed"));
  EXPECT_TRUE(starts_.empty());
}

TEST_F(LaunchTest, HandOverDeadlineHoldsWithTheWindowShown) {
  desktop_.hasWaitWindow = true;
  server_.listen({studioAt("1.5.0")});
  markTime();
  Status outcome = run();
  EXPECT_THAT(outcome, HasError(kStillRunning));
  // The window is looked at after each probe and never adds a pause of its own.
  EXPECT_EQ(journal_.count("OPTIONS"), 362);
  EXPECT_EQ(journal_.count("look"), 362);
  EXPECT_EQ(journal_.count("sleep 500"), 361);
  EXPECT_EQ(sinceMark(), 180500ms);
  EXPECT_EQ(journal_.events().back(), "closed");
  EXPECT_TRUE(starts_.empty());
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
  EXPECT_THAT(outcome, HasError(kCannotStart));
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

// A server that counts the start pages it served is watched, with OPTIONS, until it has
// served one more than before the browser was opened; one that does not is not watched.
TEST_F(LaunchTest, TheBrowserIsWatchedForTheStartPageWhereTheServerCountsThem) {
  struct Case {
    const char* name;
    std::deque<Reply> replies;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"found running",
       {studioThatServed("1.8.2", 4), studioThatServed("1.8.2", 4), studioThatServed("1.8.2", 4),
        studioThatServed("1.8.2", 5)},
       {"GET", kOpenStart, "OPTIONS", "no page yet", "OPTIONS", "no page yet", "OPTIONS", "page shown"}},
      {"a newer one that does not count", {studioAt("1.9.0")}, {"GET", kOpenStart}},
      {"gone while watched",
       {studioThatServed("1.8.2", 0), leaving(studioThatServed("1.8.2", 0))},
       {"GET", kOpenStart, "OPTIONS", "no page yet", "no page yet", "no page yet", "no page yet", "no page yet",
        "no page yet", "no page yet", "no page yet", "no page yet", "no page yet"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(journal_);
    context_.probe = ProbeClient(server.endpoint());
    server.listen(c.replies);
    const auto mark = journal_.size();
    ASSERT_TRUE(run());
    EXPECT_THAT(journal_.after(mark), ElementsAreArray(c.events));
  }
  // Started here: the count the new server answers with first is the one to pass.
  context_.probe = ProbeClient(server_.endpoint());
  onStart_ = [this] { server_.listen({studioThatServed("1.8.2", 0), studioThatServed("1.8.2", 1)}); };
  const auto mark = journal_.size();
  ASSERT_TRUE(run());
  EXPECT_THAT(journal_.after(mark), ElementsAre("start", "GET", kOpenStart, "OPTIONS", "page shown"));
}

TEST_F(LaunchTest, StartFailureIsReturnedUnchanged) {
  startResult_ = Error("/Apps/Tamso-K.app/Contents/MacOS/Tamso-K: Permission denied");
  Status outcome = run();
  EXPECT_THAT(outcome, HasError("/Apps/Tamso-K.app/Contents/MacOS/Tamso-K: Permission denied"));
  EXPECT_THAT(journal_.events(), ElementsAre("start"));
}

TEST_F(LaunchTest, BrowserToolFailureIsReturnedAlthoughTheServerRuns) {
  desktop_.openResult = Error("exit status 4");
  // Found running, and started here.
  server_.listen({studioAt("1.8.2")});
  Status found = run();
  EXPECT_THAT(found, HasError("exit status 4"));

  ScriptedServer freshPort(journal_);
  context_.probe = ProbeClient(freshPort.endpoint());
  onStart_ = [&] { freshPort.listen({studioAt("1.8.2")}); };
  Status started = run();
  EXPECT_THAT(started, HasError("exit status 4"));
  EXPECT_THAT(journal_.events(), ElementsAre("GET", kOpenStart, "start", "GET", kOpenStart));
}

}  // namespace
}  // namespace tamsok::launcher
