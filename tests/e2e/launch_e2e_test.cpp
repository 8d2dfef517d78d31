// Launch mode from the outside: the real executable, with its desktop tools (osascript and
// open for the macOS desktop, zenity and xdg-open for the Linux one) replaced by recording
// stand-ins bound over the paths built into it in a private mount namespace, and real
// servers on the studio port (the real serve mode, or a stand-in in this process that plays
// an older, a newer or a foreign server).
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <sstream>

#include "build_settings.hpp"
#include "launch_fixture.hpp"
#include "platform/unique_fd.hpp"

namespace tamsok::e2e {
namespace {

using test_support::SignalState;
using test_support::signalStateIn;

TEST_F(LaunchModeTest, NothingListeningStartsADetachedServerAndOpensTheBrowser) {
  // A descriptor the launcher inherits without close-on-exec: the server must not get it.
  const fs::path marker = fakes_ / "inherited-marker";
  const int inherited = ::open(marker.c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(inherited, 0);
  ExitOutcome end = launch();
  ::close(inherited);
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(launcher_->standardError(), "");
  expectBrowserOpened();
  EXPECT_THAT(dialogTool_->calls(), IsEmpty());

  const pid_t server = startedServer();
  ASSERT_GT(server, 0);
  auto stat = procStat(server);
  ASSERT_TRUE(stat);
  // A session and process group of its own, without a controlling terminal; the launcher
  // ran in this test's session.
  EXPECT_EQ(stat->session, server);
  EXPECT_EQ(stat->pgrp, server);
  EXPECT_EQ(stat->ttyNr, 0);
  EXPECT_NE(stat->session, ::getsid(0));

  const std::string fdDir = "/proc/" + std::to_string(server) + "/fd/";
  for (int fd : {0, 1, 2}) {
    EXPECT_EQ(fs::read_symlink(fdDir + std::to_string(fd)), "/dev/null") << fd;
    const std::string info = readFile("/proc/" + std::to_string(server) + "/fdinfo/" + std::to_string(fd));
    std::smatch flags;
    ASSERT_TRUE(std::regex_search(info, flags, std::regex("flags:\\s*([0-7]+)")));
    EXPECT_EQ(std::stoi(flags[1].str(), nullptr, 8) & O_ACCMODE, fd == 0 ? O_RDONLY : O_WRONLY) << fd;
  }
  for (const auto& entry : fs::directory_iterator(fdDir)) {
    std::error_code ec;
    EXPECT_NE(fs::read_symlink(entry.path(), ec), marker) << "descriptor " << entry.path().filename();
  }

  // It stops by itself: 10 to 15 s after its only tab has gone.
  RawHttpClient tab;
  ASSERT_TRUE(tab.open());
  ASSERT_TRUE(tab.send(requestText("GET", "/_tamsok/tab")));
  ASSERT_TRUE(tab.readUntil(": open\n\n", 2s)) << tab.received();
  tab.close();
  const auto closed = Clock::now();
  std::optional<int> status = reap(server, 25s);
  ASSERT_TRUE(status) << "still running 25 s after the tab closed";
  EXPECT_EQ(*status, 0);
  EXPECT_GE(Clock::now() - closed, 9s);
}

TEST_F(LaunchModeTest, ServerOfThisOrANewerVersionIsOpenedAtOnce) {
  for (const char* version : {"1.8.2", "1.9.0"}) {
    SCOPED_TRACE(version);
    openTool_->forget();
    PortStandIn running({studioAt(version)});
    ExitOutcome end = launch();
    ASSERT_TRUE(end.exited);
    EXPECT_EQ(end.status, 0);
    expectBrowserOpened();
    EXPECT_EQ(running.count("GET"), 1);
    EXPECT_EQ(running.count("OPTIONS"), 0);
    EXPECT_THAT(serveProcesses(bundle_.executable()), IsEmpty());
  }
  EXPECT_THAT(dialogTool_->calls(), IsEmpty());
}

// The same version installed again while its server runs (a package reinstalled): the
// server's studio folder no longer holds what it serves, so every page answers 503. The
// next launch asks for its tabs to be closed, as for an older server, instead of opening
// the browser on it again.
TEST_F(LaunchModeTest, ServerWhoseStudioWasReplacedIsHandedOverLikeAnOlderOne) {
  ExitOutcome first = launch();
  ASSERT_TRUE(first.exited);
  ASSERT_EQ(first.status, 0) << launcher_->standardError();
  const pid_t server = startedServer();
  openTool_->forget();
  const fs::path index = bundle_.studio() / "index.html";
  writeFile(bundle_.studio() / "index.html.new", "<html><head></head>the same version again</html>");
  fs::rename(bundle_.studio() / "index.html.new", index);
  ASSERT_EQ(request("GET", "/").status, 503U);

  dialogTool_->answer(desktop_.pressed(DesktopProtocol::cancel, kCancel));
  ExitOutcome end = launch();
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(launcher_->standardError(), "");
  EXPECT_THAT(dialogTool_->calls(), ElementsAre(handOverDialog()));
  EXPECT_THAT(openTool_->calls(), IsEmpty());
  EXPECT_THAT(serveProcesses(bundle_.executable()), ElementsAre(server));
  stopStartedServers();
}

// An older server: one that reports 1.5.0, and one without the version header.
class LaunchModeOlderServerTest : public LaunchModeTest,
                                  public ::testing::WithParamInterface<std::optional<std::string>> {};

TEST_P(LaunchModeOlderServerTest, CancelEndsQuietly) {
  PortStandIn older({Reply(Reply::studio, GetParam())});
  dialogTool_->answer(desktop_.pressed(DesktopProtocol::cancel, kCancel));
  ExitOutcome end = launch();
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(launcher_->standardError(), "");
  EXPECT_THAT(dialogTool_->calls(), ElementsAre(handOverDialog()));
  EXPECT_THAT(openTool_->calls(), IsEmpty());
  EXPECT_EQ(older.count("OPTIONS"), 0);
  EXPECT_THAT(serveProcesses(bundle_.executable()), IsEmpty());
}

TEST_P(LaunchModeOlderServerTest, OpenNewVersionWaitsForItToLeaveThenStartsOurs) {
  Reply old{Reply::studio, GetParam()};
  PortStandIn older({old, old, old, old, leaving(old)});
  ExitOutcome end = launch();
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.status, 0) << launcher_->standardError();
  // The wait window's tool ended at once without a Cancel (as one that cannot be shown
  // does): the wait went on without it.
  EXPECT_THAT(dialogTool_->calls(), ElementsAreArray(handOverAccepted()));
  // Four OPTIONS probes found it, the fifth was refused; they came 500 ms apart.
  auto polls = older.arrivals("OPTIONS");
  ASSERT_EQ(polls.size(), 4U);
  for (std::size_t i = 1; i < polls.size(); ++i) {
    EXPECT_GE(polls[i] - polls[i - 1], 500ms);
    EXPECT_LT(polls[i] - polls[i - 1], 1000ms);
  }
  EXPECT_EQ(older.count("GET"), 1);
  startedServer();
  expectBrowserOpened();
}

INSTANTIATE_TEST_SUITE_P(Versions, LaunchModeOlderServerTest,
                         ::testing::Values(std::optional<std::string>("1.5.0"), std::nullopt),
                         [](const auto& test) { return test.param ? std::string("Version150") : "NoVersionHeader"; });

// A second launch while the first asks (a double click) ends at once and quietly, before
// any probe: one question, one wait window, one server and one browser opening, all the
// first launch's. With the first launch gone, a third one finds the lock free, though the
// server it started still runs.
TEST_F(LaunchModeTest, ASecondLaunchWhileTheFirstAsksEndsAtOnce) {
  const Reply old = studioAt("1.5.0");
  PortStandIn older({old, leaving(old)});
  dialogTool_->holdsOnRun(1);
  launcher_.emplace(bundle_.executable(), std::vector<std::string>{});
  ASSERT_TRUE(test_support::eventually([&] { return dialogTool_->runs() == 1; }, 10s, 10ms))
      << "the first launch never asked";

  Process second(bundle_.executable(), {});
  const ExitOutcome secondEnd = second.waitExit(10s);
  ASSERT_TRUE(secondEnd.exited);
  EXPECT_EQ(secondEnd.status, 0);
  EXPECT_EQ(second.standardError(), "");
  EXPECT_EQ(older.count("GET"), 1) << "the second launch probed";
  EXPECT_EQ(dialogTool_->runs(), 1);
  EXPECT_FALSE(launcher_->waitExit(0s).exited);

  dialogTool_->release(1);
  ExitOutcome end = launcher_->waitExit(15s);
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.status, 0) << launcher_->standardError();
  EXPECT_THAT(dialogTool_->calls(), ElementsAreArray(handOverAccepted()));
  startedServer();
  expectBrowserOpened();

  openTool_->forget();
  end = launch();
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.status, 0) << launcher_->standardError();
  expectBrowserOpened();
}

TEST_F(LaunchModeTest, HandOverWaitGoesOnThroughRefusalsAndTimeLimits) {
  struct Case {
    const char* name;
    std::deque<Reply> replies;
  };
  const Case cases[] = {
      {"answers 503 while shutting down",
       {studioAt("1.5.0"), {Reply::unavailable}, {Reply::unavailable}, leaving({Reply::unavailable})}},
      {"hangs past the probe's time limit", {studioAt("1.5.0"), {Reply::hang}, leaving({Reply::hang})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    openTool_->forget();
    {
      PortStandIn older(c.replies);
      ExitOutcome end = launch();
      ASSERT_TRUE(end.exited);
      EXPECT_EQ(end.status, 0) << launcher_->standardError();
      EXPECT_EQ(older.count("OPTIONS"), static_cast<int>(c.replies.size()) - 1);
    }
    const pid_t server = startedServer();
    expectBrowserOpened();
    ::kill(server, SIGKILL);
    reap(server, 5s);
  }
}

// The window shown while an older server leaves, on either desktop: the user's cancel there
// ends the launch as the question's does, quietly and with nothing started.
TEST_F(LaunchModeTest, HandOverWaitWindowsCancelEndsTheLaunchQuietly) {
  PortStandIn older({studioAt("1.5.0")});
  dialogTool_->answerOnRun(2, desktop_.pressed(DesktopProtocol::cancel, kCancel));
  ExitOutcome end = launch();
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(launcher_->standardError(), "");
  EXPECT_THAT(dialogTool_->calls(), ElementsAreArray(handOverAccepted()));
  EXPECT_GE(older.count("OPTIONS"), 1);
  EXPECT_THAT(openTool_->calls(), IsEmpty());
  EXPECT_THAT(serveProcesses(bundle_.executable()), IsEmpty());
}

// The window stays open until the launcher closes it, which it does as soon as the older
// server has gone.
TEST_F(LaunchModeTest, HandOverWaitWindowClosesWhenTheWaitEnds) {
  dialogTool_->lingersOnRun(2, 60);
  std::optional<PortStandIn> older(std::in_place, std::deque<Reply>{studioAt("1.5.0")});
  launcher_.emplace(bundle_.executable(), std::vector<std::string>{});
  // The older server leaves once the window shows.
  ASSERT_TRUE(test_support::eventually([&] { return dialogTool_->pids().size() == 2; }, 10s))
      << launcher_->standardError();
  const pid_t window = dialogTool_->pids().back();
  older.reset();
  ExitOutcome end = launcher_->waitExit(15s);
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.status, 0) << launcher_->standardError();
  EXPECT_THAT(dialogTool_->calls(), ElementsAreArray(handOverAccepted()));
  expectBrowserOpened();
  startedServer();
  // Collected by the launcher, or at least ended: one it left running would now be this
  // test's, as the subreaper.
  EXPECT_TRUE(test_support::ended(window)) << "the wait window is still open";
  if (procStat(window)) {
    ::kill(window, SIGKILL);
    reap(window, 5s);
  }
}

// A stand-in on the studio port in a child process that runs as the user nobody, as another
// user's server runs on a shared computer (on 127.0.0.1, or on [::] taking IPv4 too). It ends
// when the test lets it go and tells which probes reached it.
class OtherUsersStandIn {
 public:
  explicit OtherUsersStandIn(const std::deque<Reply>& replies, bool dualStack = false) {
    int readyEnds[2], stopEnds[2];
    if (::pipe2(readyEnds, O_CLOEXEC) != 0) return;
    platform::UniqueFd readyRead(readyEnds[0]), readyWrite(readyEnds[1]);
    if (::pipe2(stopEnds, O_CLOEXEC) != 0) return;
    platform::UniqueFd stopRead(stopEnds[0]), stopWrite(stopEnds[1]);
    child_ = ::fork();
    if (child_ == 0) {
      // Only async-signal-safe calls until the user changes; this process has no threads.
      readyRead.reset();
      stopWrite.reset();
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      std::string counts;
      {
        PortStandIn server(replies, dualStack);
        if (::write(readyWrite.get(), "r", 1) != 1) ::_exit(3);
        char byte = 0;
        while (::read(stopRead.get(), &byte, 1) > 0) {
        }
        server.join();
        counts = std::to_string(server.count("GET")) + " " + std::to_string(server.count("OPTIONS"));
      }
      const auto written = ::write(readyWrite.get(), counts.data(), counts.size());
      ::_exit(written == static_cast<ssize_t>(counts.size()) ? 0 : 4);
    }
    reports_ = std::move(readyRead);
    stop_ = std::move(stopWrite);
    readyWrite.reset();  // so that the reports end when the child's end closes
    char byte = 0;
    started_ = child_ > 0 && ::read(reports_.get(), &byte, 1) == 1;
  }
  ~OtherUsersStandIn() { finish(); }
  OtherUsersStandIn(const OtherUsersStandIn&) = delete;
  OtherUsersStandIn& operator=(const OtherUsersStandIn&) = delete;

  [[nodiscard]] bool started() const { return started_; }

  // Stops the stand-in and gives the number of GET and OPTIONS requests it answered.
  std::pair<int, int> finish() {
    stop_.reset();
    std::pair<int, int> counts{-1, -1};
    if (reports_.valid()) {
      std::string text;
      char buf[64];
      for (ssize_t n; (n = ::read(reports_.get(), buf, sizeof buf)) > 0;) {
        text.append(buf, static_cast<std::size_t>(n));
      }
      reports_.reset();
      std::istringstream(text) >> counts.first >> counts.second;
    }
    if (child_ > 0) reap(std::exchange(child_, -1), 10s);
    return counts;
  }

 private:
  pid_t child_ = -1;
  platform::UniqueFd reports_, stop_;
  bool started_ = false;
};

// The port, and so the studio's origin, is one for the whole computer. A server that another
// user runs, whatever its version, is neither handed over nor opened: there is no question,
// no wait and no browser, only the failure report.
TEST_F(LaunchModeTest, ServerOfAnotherUserIsReportedWhateverItsVersion) {
  if (!canDropPrivileges()) {
    GTEST_SKIP() << "skipped: this test cannot run a server as another user here (it needs root, not a user "
                    "mapped to root)";
  }
  const struct {
    const char* name;
    Reply reply;
    bool dualStack;
  } cases[] = {
      {"older", studioAt("1.5.0"), false},
      {"this version", studioAt("1.8.2"), false},
      {"newer", studioAt("9.9.9"), false},
      {"this version, replaced", test_support::replacedStudioAt("1.8.2"), false},
      {"older on [::]", studioAt("1.5.0"), true},
      {"this version on [::]", studioAt("1.8.2"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dialogTool_->forget();
    OtherUsersStandIn other({c.reply}, c.dualStack);
    ASSERT_TRUE(other.started());
    ExitOutcome end = launch();
    ASSERT_TRUE(end.exited);
    EXPECT_EQ(end.status, 1);
    expectFailureReported(kOtherUsersServer);
    EXPECT_EQ(dialogTool_->calls().size(), 1U) << "only the alert";
    EXPECT_THAT(openTool_->calls(), IsEmpty());
    EXPECT_THAT(serveProcesses(bundle_.executable()), IsEmpty());
    EXPECT_EQ(other.finish(), std::make_pair(1, 0));
  }
}

TEST_F(LaunchModeTest, ForeignProgramOnThePortEndsTheStartWaitWithThePortNamed) {
  PortStandIn foreign({Reply(Reply::foreign)});
  ExitOutcome end = launch();
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.status, 1);
  // The start wait lasts 6 s, plus at most a pause and a probe.
  EXPECT_GE(end.after, 6s);
  EXPECT_LT(end.after, 9s);
  expectFailureReported(kCannotStart);
  EXPECT_THAT(openTool_->calls(), IsEmpty());
  EXPECT_GT(foreign.count("GET"), 30);  // the first probe and the start probes, 100 ms apart
}

TEST_F(LaunchModeTest, FailingBrowserToolIsReportedAlthoughTheServerRuns) {
  openTool_->answer({"", 3});
  ExitOutcome end = launch();
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.status, 1);
  expectBrowserOpened();
  expectFailureReported(desktop_.browserFailure("exit status 3"));
  startedServer();
}

// An opener that keeps the browser in the foreground, as xdg-open does without a desktop
// environment it recognises, and returns only when the browser exits. The launch ends once
// the browser has loaded the start page from our server (the test loads it, as the browser
// would), or at once from a server that does not count its pages.
TEST_F(LaunchModeTest, ABrowserToolThatStaysInTheForegroundDoesNotHoldTheLaunch) {
  if (!desktop_.openerMayStayInForeground) GTEST_SKIP() << "this desktop's opener returns at once";
  openTool_->lingers(30);
  for (const bool serverUp : {false, true}) {
    SCOPED_TRACE(serverUp ? "a server already up" : "no server yet");
    openTool_->forget();
    std::optional<PortStandIn> running;
    if (serverUp) running.emplace(std::deque<Reply>{studioAt("1.8.2")});
    launcher_.emplace(bundle_.executable(), std::vector<std::string>{});
    if (!serverUp) {
      ASSERT_TRUE(test_support::eventually([&] { return openTool_->runs() == 1; }, 15s, 10ms))
          << "the browser was never opened";
      EXPECT_EQ(request("GET", "/").status, 200U);
    }
    ExitOutcome end = launcher_->waitExit(15s);
    const auto endedAt = std::chrono::system_clock::now();
    ASSERT_TRUE(end.exited);
    EXPECT_EQ(end.status, 0) << launcher_->standardError();
    EXPECT_EQ(launcher_->standardError(), "");
    expectBrowserOpened();

    const auto pids = openTool_->pids();
    const auto started = openTool_->startTimes();
    ASSERT_EQ(pids.size(), 1U);
    ASSERT_EQ(started.size(), 1U);
    const pid_t tool = pids.front();
    EXPECT_LT(endedAt - started.front(), 2s) << "from the browser tool's start to the launcher's end";
    // Still running, on its own: a session of its own, the null device for its standard
    // streams and none of the launcher's files.
    auto stat = procStat(tool);
    ASSERT_TRUE(stat) << "the browser tool ended with the launcher";
    EXPECT_EQ(stat->session, tool);
    EXPECT_NE(stat->session, ::getsid(0));
    EXPECT_EQ(stat->ttyNr, 0);
    const std::string fdDir = "/proc/" + std::to_string(tool) + "/fd/";
    for (int fd : {0, 1, 2}) EXPECT_EQ(fs::read_symlink(fdDir + std::to_string(fd)), "/dev/null") << fd;
    ::kill(tool, SIGKILL);
    EXPECT_TRUE(reap(tool, 5s));  // this test is the subreaper of what the launcher left
    stopStartedServers();
  }
}

// A browser whose opener stays in the foreground but never shows the page (one that cannot
// reach its display) is a failure with the address to open by hand, reported after the
// wait for the page, however quickly or slowly the machine runs the opener.
TEST_F(LaunchModeTest, ABrowserToolThatStaysWithoutShowingThePageIsReportedWithTheAddress) {
  if (!desktop_.openerMayStayInForeground) GTEST_SKIP() << "this desktop's opener returns at once";
  openTool_->lingers(60);
  ExitOutcome end = launch(40s);
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.status, 1);
  expectFailureReported(
      "브라우저에 작업실이 열리지 않았습니다. 브라우저에서 http://127.0.0.1:39147/ 주소를 직접 열어 주세요.");
  for (const int pid : openTool_->pids()) {
    ::kill(pid, SIGKILL);
    reap(pid, 5s);
  }
}

// An opener that fails only after a few seconds (a browser that gives up on its display) is
// reported as one that fails at once.
TEST_F(LaunchModeTest, ABrowserToolThatFailsAfterAWhileIsReported) {
  if (!desktop_.openerMayStayInForeground) GTEST_SKIP() << "this desktop's opener returns at once";
  openTool_->answer({"", 4});
  openTool_->endsAfter(3);
  ExitOutcome end = launch(40s);
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.status, 1);
  expectFailureReported(
      "브라우저를 열 수 없습니다. 브라우저에서 http://127.0.0.1:39147/ 주소를 직접 열어 주세요. (exit status 4)");
}

TEST_F(LaunchModeTest, SignalStateInheritedFromTheParentChangesNothing) {
  const std::pair<const char*, InheritedSignals> inheritedStates[] = {
      {"SIGCHLD ignored", {.childSignalIgnored = true}},
      {"every signal blocked", {.allBlocked = true}},
  };
  enum Situation { noServer, serverUp, handOver };
  const std::pair<const char*, Situation> situations[] = {
      {"no server", noServer}, {"a server already up", serverUp}, {"an older server hands over", handOver}};
  // Default dispositions and an empty mask in every program the launcher starts; the server
  // then ignores SIGPIPE itself.
  const std::uint64_t sigpipe = 1ULL << (SIGPIPE - 1);
  for (const auto& [stateName, inherited] : inheritedStates) {
    for (const auto& [situationName, situation] : situations) {
      SCOPED_TRACE(std::string(stateName) + ", " + situationName);
      openTool_->forget();
      dialogTool_->forget();
      std::optional<PortStandIn> port;
      if (situation == serverUp) port.emplace(std::deque<Reply>{studioAt("1.8.2")});
      if (situation == handOver) port.emplace(std::deque<Reply>{studioAt("1.5.0"), leaving(studioAt("1.5.0"))});
      ExitOutcome end = launch(15s, inherited);
      ASSERT_TRUE(end.exited);
      EXPECT_EQ(end.status, 0) << launcher_->standardError();
      EXPECT_EQ(launcher_->standardError(), "");
      expectBrowserOpened();
      EXPECT_EQ(dialogTool_->runs(), situation == handOver ? handOverAccepted().size() : 0U);
      if (situation != serverUp) {
        const pid_t server = startedServer();
        ASSERT_GT(server, 0);
        const SignalState state = signalStateIn(test_support::statusOf(server));
        EXPECT_EQ(state.blocked, 0U) << "server";
        EXPECT_EQ(state.ignored, sigpipe) << "server";
      }
      for (const auto& record : openTool_->signalStates()) {
        EXPECT_EQ(signalStateIn(record).blocked, 0U) << "browser tool";
        EXPECT_EQ(signalStateIn(record).ignored, 0U) << "browser tool";
      }
      for (const auto& record : dialogTool_->signalStates()) {
        EXPECT_EQ(signalStateIn(record).blocked, 0U) << "dialog tool";
        EXPECT_EQ(signalStateIn(record).ignored, 0U) << "dialog tool";
      }
      port.reset();
      stopStartedServers();
    }
  }
}

// An older genuine copy installed in the user's Applications folder: launching offers to
// replace it before anything else.
class LaunchModeGuidanceTest : public LaunchModeTest {
 protected:
  void SetUp() override {
    LaunchModeTest::SetUp();
    if (HasFatalFailure()) return;
    installed_ = home_ / "Applications/Tamso-K.app";
    fs::create_directories(installed_.parent_path());
    fs::copy(bundle_.app(), installed_, fs::copy_options::recursive);
    std::string plist = readFile(installed_ / "Contents/Info.plist");
    plist = std::regex_replace(plist, std::regex("1\\.8\\.2"), "1.5.0");
    writeFile(installed_ / "Contents/Info.plist", plist);
  }

  void expectGuidanceShown() {
    EXPECT_THAT(
        dialogTool_->calls(),
        ElementsAre(desktop_.dialog(
            "설치된 버전 1.5.0 → 새 버전 1.8.2\n\n탐소크 작업실 탭을 모두 닫으세요. " + desktop_.replacementAdvice +
                " 같은 브라우저와 프로필에서 이전 셀렉을 이어갈 수 있습니다.\n\n" + installed_.string(),
            kRunHere, kShowInstall)));
  }

  fs::path installed_;
};

// The guidance choices that end the launch: the cancel button, and the one that shows the
// installed copy in the file manager.
struct HandledChoice {
  const char* name;
  DesktopProtocol::Button button;
  std::string label;
  bool reveals;

  friend void PrintTo(const HandledChoice& c, std::ostream* os) { *os << c.name; }
};

class LaunchModeHandledGuidanceTest : public LaunchModeGuidanceTest,
                                      public ::testing::WithParamInterface<HandledChoice> {};

TEST_P(LaunchModeHandledGuidanceTest, GuidanceThatHandledTheStartProbesNothing) {
  dialogTool_->answer(desktop_.pressed(GetParam().button, GetParam().label));
  PortStandIn running({studioAt("1.8.2")});
  ExitOutcome end = launch();
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(launcher_->standardError(), "");
  expectGuidanceShown();
  if (GetParam().reveals) {
    EXPECT_THAT(openTool_->calls(), ElementsAre(desktop_.reveal(installed_)));
  } else {
    EXPECT_THAT(openTool_->calls(), IsEmpty());
  }
  EXPECT_EQ(running.count("GET") + running.count("OPTIONS"), 0);
  EXPECT_THAT(serveProcesses(bundle_.executable()), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Choices, LaunchModeHandledGuidanceTest,
                         ::testing::Values(HandledChoice{"Cancel", DesktopProtocol::cancel, kCancel, false},
                                           HandledChoice{"ShowInstall", DesktopProtocol::byDefault, kShowInstall,
                                                         true}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(LaunchModeGuidanceTest, RunHereGoesOnWithTheLaunch) {
  dialogTool_->answer(desktop_.pressed(DesktopProtocol::extra, kRunHere));
  PortStandIn running({studioAt("1.8.2")});
  ExitOutcome end = launch();
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(launcher_->standardError(), "");
  expectGuidanceShown();
  EXPECT_EQ(running.count("GET"), 1);
  expectBrowserOpened();
  EXPECT_THAT(serveProcesses(bundle_.executable()), IsEmpty());
}

// The Linux desktop only: what zenity's failures and a session's tools make of a launch.
class LinuxLaunchModeTest : public LaunchModeTest {
 protected:
  void SetUp() override {
    if (std::string_view(TAMSOK_BUILT_DESKTOP) != "linux") GTEST_SKIP() << "the Linux desktop's own behaviour";
    LaunchModeTest::SetUp();
  }
};

// A dialog tool that fails (a display it cannot open gives 1, as Escape once did) is an
// error: status 1, nothing started.
TEST_F(LinuxLaunchModeTest, AFailingDialogToolIsAFailureNeverACancel) {
  PortStandIn older({studioAt("1.5.0")});
  for (int status : {1, 255}) {
    SCOPED_TRACE(status);
    dialogTool_->forget();
    dialogTool_->answer({"", status});
    ExitOutcome end = launch();
    ASSERT_TRUE(end.exited);
    EXPECT_EQ(end.status, 1);
    expectFailureReported("exit status " + std::to_string(status));
    EXPECT_EQ(older.count("OPTIONS"), 0);
    EXPECT_THAT(serveProcesses(bundle_.executable()), IsEmpty());
    EXPECT_THAT(openTool_->calls(), IsEmpty());
  }
}

// Without any display, the log line says in Korean which question could not be shown.
TEST_F(LinuxLaunchModeTest, WithoutADisplayTheLogSaysWhatWasWaitingForAnAnswer) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  PortStandIn older({studioAt("1.5.0")});
  ExitOutcome end = launch();
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.status, 1);
  EXPECT_THAT(launcher_->standardError(),
              HasSubstr("그래픽 세션이 없어 ‘탐소크 업데이트’ 창을 띄울 수 없습니다(DISPLAY와 WAYLAND_DISPLAY가 비어 "
                        "있습니다). 데스크톱에서 다시 열어 주세요. 답을 기다리던 질문: " +
                        kHandOver));
  EXPECT_EQ(older.count("OPTIONS"), 0);
  EXPECT_THAT(serveProcesses(bundle_.executable()), IsEmpty());
}

// A KDE session without kde-open5, kde-open or kfmclient: xdg-open would report success
// without opening anything there, so gio opens the studio.
TEST_F(LinuxLaunchModeTest, AKdeSessionWithoutItsOpenerOpensTheStudioThroughGio) {
  ASSERT_TRUE(fs::is_regular_file(build::kGioPath)) << build::kGioPath << " is missing: scripts/setup installs it";
  ::setenv("PATH", "/usr/bin:/bin", 1);
  for (const char* tool : {"kde-open5", "kde-open", "kfmclient"}) {
    for (const char* folder : {"/usr/bin/", "/bin/"}) {
      if (fs::exists(std::string(folder) + tool)) GTEST_SKIP() << folder << tool << " is installed here";
    }
  }
  ::setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
  BoundFake gio(fakes_, "gio", std::string(build::kGioPath));
  ASSERT_TRUE(gio.bound());
  ExitOutcome end = launch();
  ::unsetenv("XDG_CURRENT_DESKTOP");
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.status, 0) << launcher_->standardError();
  EXPECT_THAT(gio.calls(), ElementsAre(ElementsAre(std::string(build::kGioPath), "open", kStartURL)));
  EXPECT_THAT(openTool_->calls(), IsEmpty());
  startedServer();
}

}  // namespace
}  // namespace tamsok::e2e
