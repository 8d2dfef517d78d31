// The program on a real X display, as a Linux user without a desktop environment meets it:
// Xvfb with a plain window manager (openbox), the real zenity, the real xdg-open in its
// generic mode (it runs the browser in the foreground) and Debian's Chromium as the default
// browser, named by a desktop entry in a temporary XDG data home. Folders open through a
// second entry that only notes the folder. Label "desktop"; each test has its own display
// and network namespace.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <regex>

#include "launch_fixture.hpp"
#include "platform/process.hpp"
#include "platform/running_program.hpp"
#include "support/environment.hpp"
#include "support/eventually.hpp"
#include "support/result_matchers.hpp"
#include "x_display.hpp"

namespace tamsok::e2e {
namespace {

using test_support::argumentsOf;
using test_support::bootSeconds;
using test_support::descendantsOf;
using test_support::environmentOf;
using test_support::eventually;
using test_support::exchangeRaw;
using test_support::IsOk;
using test_support::processesWith;
using test_support::startedAtBootSeconds;

constexpr std::uint16_t kDevToolsPort = 9222;
const std::string kDialogTitle = "탐소크 업데이트";

// A tab Chromium shows, as its DevTools endpoint lists it.
struct Tab {
  std::string id, url, title;
};

std::string jsonField(const std::string& object, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(object, m, std::regex("\"" + name + "\":\\s*\"([^\"]*)\""))) return {};
  return m[1].str();
}

class RealDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::string> tools = XDisplay::tools();
    tools.insert(tools.end(), {"/usr/bin/chromium", "/usr/bin/zenity", "/usr/bin/xdg-open"});
    for (const auto& tool : tools) {
      ASSERT_TRUE(fs::exists(tool)) << tool << " is missing: scripts/setup test installs it";
    }
    // Whatever the launcher leaves behind (the opener, the browser, the server) comes to
    // this process, which collects it.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    writeDesktopEntries();
    for (const char* name :
         {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID",
          "KDE_FULL_SESSION", "BROWSER", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"})
      env_.unset(name);
    env_.set("HOME", (root_ / "home").string());
    env_.set("XDG_CONFIG_HOME", (root_ / "config").string());
    env_.set("XDG_DATA_HOME", (root_ / "data").string());
    env_.set("XDG_CACHE_HOME", (root_ / "cache").string());
    env_.set("XDG_RUNTIME_DIR", (root_ / "runtime").string());
    env_.set("NO_AT_BRIDGE", "1");  // no accessibility bus to wait for
    fs::create_directories(root_ / "runtime");
    fs::permissions(root_ / "runtime", fs::perms::owner_all);

    ASSERT_TRUE(display_.start(env_));

    fs::create_directories(app_.parent_path());
    fs::copy(TAMSOK_BUILT_BUNDLE, app_, fs::copy_options::recursive);
  }

  void TearDown() override {
    // The display first, and asked, so that it takes its lock and socket files along.
    display_.stop();
    // Then everything else started here and below.
    for (int round = 0; round < 3; ++round) {
      for (pid_t pid : descendantsOf(::getpid())) ::kill(pid, SIGKILL);
      while (::waitpid(-1, nullptr, WNOHANG) > 0) {
      }
    }
  }

  void writeDesktopEntries() {
    const fs::path applications = root_ / "data/applications";
    fs::create_directories(applications);
    fs::create_directories(root_ / "config");
    fs::create_directories(root_ / "home");
    writeFile(applications / "tamsok-test-browser.desktop",
              "[Desktop Entry]\nType=Application\nName=Chromium for the test\nExec=/usr/bin/chromium --no-sandbox "
              "--user-data-dir=" +
                  profile_.string() +
                  " --no-first-run --no-default-browser-check --disable-background-networking "
                  "--disable-component-update --disable-sync --disable-gpu --password-store=basic "
                  "--remote-debugging-port=" +
                  std::to_string(kDevToolsPort) +
                  " %U\nMimeType=x-scheme-handler/http;x-scheme-handler/https;text/html;\n");
    const fs::path folderTool = root_ / "folder-opener";
    writeFile(folderTool, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + foldersOpened_.string() + "'\n");
    fs::permissions(folderTool, fs::perms::owner_all);
    writeFile(applications / "tamsok-test-folders.desktop",
              "[Desktop Entry]\nType=Application\nName=Folders for the test\nExec=" + folderTool.string() +
                  " %f\nMimeType=inode/directory;\n");
    writeFile(root_ / "config/mimeapps.list",
              "[Default Applications]\nx-scheme-handler/http=tamsok-test-browser.desktop\n"
              "x-scheme-handler/https=tamsok-test-browser.desktop\ninode/directory=tamsok-test-folders.desktop\n");
  }

  [[nodiscard]] fs::path executable() const { return app_ / "Contents/MacOS/Tamso-K"; }

  // Starts the launcher as the desktop would; its end is collected by waitLauncher.
  void startLauncher() {
    launcher_.emplace(executable(), std::vector<std::string>{});
    launcherStart_ = bootSeconds();
  }

  // Waits for the launcher and notes when it ended, on the boot-time clock.
  ExitOutcome waitLauncher(Clock::duration limit = 30s) {
    ExitOutcome end = launcher_->waitExit(limit);
    launcherEnd_ = bootSeconds();
    return end;
  }

  // The xdg-open the latest launcher ran for the start URL, while it still runs.
  [[nodiscard]] std::optional<pid_t> runningOpener() const {
    for (pid_t pid : processesWith("/usr/bin/xdg-open")) {
      auto started = startedAtBootSeconds(pid);
      if (!started || *started < launcherStart_ - 0.02) continue;  // an earlier launch's
      if (std::ranges::any_of(argumentsOf(pid),
                              [](const auto& arg) { return arg.find(kStartURL) != std::string::npos; }))
        return pid;
    }
    return std::nullopt;
  }

  [[nodiscard]] bool chromiumRuns() const { return !processesWith("--user-data-dir=" + profile_.string()).empty(); }

  // The tabs Chromium shows; empty while its DevTools endpoint does not answer.
  static std::vector<Tab> tabs() {
    auto response = exchangeRaw(
        "GET /json/list HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(kDevToolsPort) + "\r\nConnection: close\r\n\r\n",
        false, kDevToolsPort, 5s);
    std::vector<Tab> found;
    if (!response.ok || response.status != 200) return found;
    const std::string& body = response.body;
    for (std::size_t open = body.find('{'); open != std::string::npos; open = body.find('{', open + 1)) {
      const std::string object = body.substr(open, body.find('}', open) - open);
      if (jsonField(object, "type") != "page") continue;
      found.push_back({jsonField(object, "id"), jsonField(object, "url"), jsonField(object, "title")});
    }
    return found;
  }

  // The studio's tabs once `count` of them show the loaded start document (its title).
  std::vector<Tab> studioTabsOnceLoaded(std::size_t count) {
    std::vector<Tab> studio;
    const bool loaded = eventually(
        [&] {
          studio.clear();
          for (auto& tab : tabs()) {
            if (tab.url == kStartURL && tab.title == studioTitle_) studio.push_back(std::move(tab));
          }
          return studio.size() == count;
        },
        45s, 100ms);
    EXPECT_TRUE(loaded) << studio.size() << " of " << count << " studio tabs loaded";
    return studio;
  }

  // Closes the tabs as the user would close them; Chromium quits with its last window.
  void closeTabs(const std::vector<Tab>& closing) {
    for (const auto& tab : closing) {
      auto closed =
          exchangeRaw("GET /json/close/" + tab.id + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(kDevToolsPort) +
                          "\r\nConnection: close\r\n\r\n",
                      false, kDevToolsPort, 5s);
      EXPECT_EQ(closed.status, 200U) << closed.head;
    }
  }

  // An older genuine copy installed the way a Linux user installs it.
  fs::path installOlderCopy(const fs::path& home) {
    fs::path installed = home / ".local/lib/tamso-k/Tamso-K.app";
    fs::create_directories(installed.parent_path());
    fs::copy(app_, installed, fs::copy_options::recursive);
    std::string plist = readFile(installed / "Contents/Info.plist");
    writeFile(installed / "Contents/Info.plist", std::regex_replace(plist, std::regex("1\\.8\\.2"), "1.5.0"));
    return installed;
  }
  fs::path installOlderCopy() { return installOlderCopy(root_ / "home"); }

  // The start of the wait once the hand-over question was answered with Return: the
  // question closes and the wait window with the same title shows.
  std::optional<std::string> acceptHandOverAndFindTheWaitWindow() {
    auto dialog = display_.windowTitled(kDialogTitle);
    EXPECT_TRUE(dialog) << "no hand-over question; launcher: " << launcher_->standardError();
    if (!dialog) return std::nullopt;
    display_.pressKey(*dialog, "Return");
    EXPECT_TRUE(display_.windowGone(*dialog, kDialogTitle));
    auto window = display_.windowTitled(kDialogTitle);
    EXPECT_TRUE(window) << "no wait window; launcher: " << launcher_->standardError();
    EXPECT_NE(window, dialog);
    return window;
  }

  static void note(const std::string& what, double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", seconds);
    std::cout << "[ timing ] " << what << ": " << text << std::endl;
  }

  test_support::TempDir dir_{"tamsok-desktop"};
  fs::path root_ = dir_.path();
  fs::path app_ = root_ / "app/Tamso-K.app";
  fs::path profile_ = root_ / "chromium";
  fs::path foldersOpened_ = root_ / "folders-opened";
  std::string studioTitle_ = "탐소크 작업실";
  test_support::ScopedEnvironment env_;
  XDisplay display_{root_};
  std::optional<Process> launcher_;
  double launcherStart_ = 0, launcherEnd_ = 0;
};

// A cold launch opens the studio in Chromium and ends while Chromium stays; a launch with
// the server up and one after Chromium was closed do too; with the last tab closed, the
// server stops 10 to 15 s later.
TEST_F(RealDesktopTest, TheStudioOpensInChromiumAndTheLauncherNeverWaitsForIt) {
  struct Launch {
    const char* name;
    std::size_t studioTabs;  // shown once this launch is done
  };
  const Launch launches[] = {
      {"cold (no server, no Chromium)", 1},
      {"server up, Chromium open", 2},
      {"server up, Chromium closed", 1},
  };
  int launched = 0;
  for (const auto& launch : launches) {
    SCOPED_TRACE(launch.name);
    if (launch.studioTabs == 1 && chromiumRuns()) {
      closeTabs(tabs());
      ASSERT_TRUE(eventually([&] { return !chromiumRuns(); }, 30s, 50ms)) << "Chromium stayed after its last tab";
    }
    startLauncher();
    ExitOutcome end = waitLauncher();
    ASSERT_TRUE(end.exited);
    EXPECT_EQ(end.status, 0) << launcher_->standardError();
    EXPECT_EQ(launcher_->standardError(), "");
    note(std::string("launcher, start to end, ") + launch.name, launcherEnd_ - launcherStart_);
    ++launched;
    // Chromium not running yet: xdg-open keeps it in the foreground and is still there, so
    // the launcher did not wait for the browser to end; it ended once the tab had loaded the
    // start page (the server has served one for every launch so far). Where Chromium ran,
    // the opener handed the address on and ended, and that end was enough.
    if (auto opener = runningOpener()) {
      auto started = startedAtBootSeconds(*opener);
      ASSERT_TRUE(started);
      note(std::string("launcher, opener's start to end, ") + launch.name, launcherEnd_ - *started);
      const HttpResponse health = request("GET", "/_tamsok/health");
      EXPECT_EQ(health.get("X-Tamsok-Start-Pages"), std::to_string(launched)) << "when the launcher ended";
    }
    studioTabsOnceLoaded(launch.studioTabs);
    EXPECT_TRUE(chromiumRuns());
  }
  const auto servers = serveProcesses(executable());
  ASSERT_EQ(servers.size(), 1U);

  closeTabs(tabs());
  const auto closed = Clock::now();
  ASSERT_TRUE(eventually([&] { return !chromiumRuns(); }, 30s, 50ms)) << "Chromium stayed after its last tab";
  std::optional<int> status = reap(servers.front(), 30s);
  ASSERT_TRUE(status) << "the server still runs 30 s after the last tab closed";
  const double stoppedAfter = std::chrono::duration<double>(Clock::now() - closed).count();
  note("server stop after the last tab closed", stoppedAfter);
  EXPECT_EQ(*status, 0);
  EXPECT_GE(stoppedAfter, 9.5);
  EXPECT_LE(stoppedAfter, 17.0);
}

// The hand-over question is a real zenity window: Escape ends the launch quietly, Return
// hands over once the older server has gone.
TEST_F(RealDesktopTest, TheHandOverQuestionAnswersToEscapeAndReturn) {
  std::optional<PortStandIn> older(std::in_place, std::deque<Reply>{studioAt("1.5.0")});

  startLauncher();
  auto dialog = display_.windowTitled(kDialogTitle);
  ASSERT_TRUE(dialog) << "no hand-over question; launcher: " << launcher_->standardError();
  display_.pressKey(*dialog, "Escape");
  ExitOutcome end = waitLauncher(15s);
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(launcher_->standardError(), "");
  EXPECT_TRUE(display_.windowGone(*dialog, kDialogTitle));
  EXPECT_EQ(older->count("OPTIONS"), 0);
  EXPECT_THAT(serveProcesses(executable()), IsEmpty());
  EXPECT_FALSE(chromiumRuns());

  startLauncher();
  dialog = display_.windowTitled(kDialogTitle);
  ASSERT_TRUE(dialog);
  display_.pressKey(*dialog, "Return");
  EXPECT_TRUE(display_.windowGone(*dialog, kDialogTitle));
  // Waiting for the older server to leave, which it does when its stand-in goes.
  ASSERT_TRUE(eventually([&] { return older->count("OPTIONS") >= 2; }, 10s, 20ms));
  EXPECT_FALSE(launcher_->waitExit(0s).exited);
  older.reset();
  end = waitLauncher(30s);
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.status, 0) << launcher_->standardError();
  EXPECT_EQ(serveProcesses(executable()).size(), 1U);
  studioTabsOnceLoaded(1);
}

// Two launches at once, as a double click starts them, with a question to ask: one question
// shows, and the launch that did not get to ask ends at once and quietly. Either may be the
// one that asks.
TEST_F(RealDesktopTest, TwoLaunchesAtOnceShowOneQuestion) {
  PortStandIn older({studioAt("1.5.0")});
  Process first(executable(), {});
  Process second(executable(), {});
  auto dialog = display_.windowTitled(kDialogTitle);
  ASSERT_TRUE(dialog) << "no hand-over question: " << first.standardError() << second.standardError();
  ASSERT_TRUE(eventually([&] { return first.waitExit(0s).exited || second.waitExit(0s).exited; }, 15s, 20ms))
      << "neither launch ended while the question was open";
  Process& quiet = first.waitExit(0s).exited ? first : second;
  Process& asking = &quiet == &first ? second : first;
  EXPECT_EQ(quiet.waitExit(0s).status, 0);
  EXPECT_EQ(quiet.standardError(), "");
  auto windows =
      platform::runCapturingOutput({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + kDialogTitle + "$"});
  ASSERT_THAT(windows, IsOk());
  EXPECT_EQ(*windows, *dialog + "\n") << "questions shown";

  EXPECT_FALSE(asking.waitExit(0s).exited);
  display_.pressKey(*dialog, "Escape");
  const ExitOutcome end = asking.waitExit(15s);
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.status, 0) << asking.standardError();
  EXPECT_EQ(older.count("OPTIONS"), 0);
}

// The same version reinstalled under an open tab (a package manager puts a new index.html in
// place of the old one): the tab is told that its studio was replaced and gives up its
// stream, and the next launch asks, then waits until the replaced server has left, and
// opens the new studio, while the old tab stays open.
TEST_F(RealDesktopTest, ASameVersionReinstalledUnderAnOpenTabIsHandedOver) {
  startLauncher();
  ExitOutcome end = waitLauncher();
  ASSERT_TRUE(end.exited);
  ASSERT_EQ(end.status, 0) << launcher_->standardError();
  studioTabsOnceLoaded(1);
  const auto replaced = serveProcesses(executable());
  ASSERT_EQ(replaced.size(), 1U);

  const fs::path index = app_ / "Contents/Resources/studio/index.html";
  writeFile(index.string() + ".new", readFile(index));
  fs::rename(index.string() + ".new", index);
  ASSERT_TRUE(eventually([] { return request("GET", "/").status == 503; }, 10s, 50ms));

  startLauncher();
  auto window = acceptHandOverAndFindTheWaitWindow();
  ASSERT_TRUE(window);
  // The old tab stays open, yet its server leaves: the tab no longer holds it.
  std::optional<int> left = reap(replaced.front(), 40s);
  ASSERT_TRUE(left) << "the replaced server stayed while its tab was open";
  EXPECT_EQ(*left, 0);
  end = waitLauncher(30s);
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.status, 0) << launcher_->standardError();
  EXPECT_EQ(launcher_->standardError(), "");
  const auto started = serveProcesses(executable());
  ASSERT_EQ(started.size(), 1U);
  EXPECT_NE(started.front(), replaced.front());
  EXPECT_EQ(request("GET", "/").status, 200U);
  studioTabsOnceLoaded(2);
}

// The update guidance shows "취소", "여기서 실행" and "설치 위치 보기" from left to right.
// Each launch clicks one of the buttons found in the window's picture, left to right, and
// what the launch then does tells which button it was; Return presses the default.
TEST_F(RealDesktopTest, TheGuidanceButtonsStandInTheirOrderAndReturnShowsTheInstallLocation) {
  const fs::path installed = installOlderCopy();
  enum Outcome { cancelled, ranHere, shownInstall };
  struct Press {
    const char* name;
    int button;  // from the left; -1: the Return key
    Outcome outcome;
  };
  const Press presses[] = {
      {"left button", 0, cancelled},
      {"middle button", 1, ranHere},
      {"right button", 2, shownInstall},
      {"Return", -1, shownInstall},
  };
  for (const auto& press : presses) {
    SCOPED_TRACE(press.name);
    writeFile(foldersOpened_, "");
    startLauncher();
    auto dialog = display_.windowTitled(kDialogTitle);
    ASSERT_TRUE(dialog) << "no guidance; launcher: " << launcher_->standardError();
    if (press.button < 0) {
      display_.pressKey(*dialog, "Return");
    } else {
      auto centres = display_.buttonCentres(*dialog);
      ASSERT_EQ(centres.size(), 3U) << "buttons found in the guidance window";
      display_.clickAt(*dialog, centres[static_cast<std::size_t>(press.button)]);
    }
    ExitOutcome end = waitLauncher(30s);
    ASSERT_TRUE(end.exited);
    EXPECT_EQ(end.status, 0) << launcher_->standardError();
    EXPECT_EQ(launcher_->standardError(), "");
    switch (press.outcome) {
      case cancelled:
        EXPECT_EQ(readFile(foldersOpened_), "");
        EXPECT_THAT(serveProcesses(executable()), IsEmpty());
        break;
      case ranHere:
        EXPECT_EQ(readFile(foldersOpened_), "");
        EXPECT_EQ(serveProcesses(executable()).size(), 1U);
        closeTabs(studioTabsOnceLoaded(1));
        EXPECT_TRUE(eventually([&] { return !chromiumRuns(); }, 30s, 50ms));
        for (pid_t server : serveProcesses(executable())) {
          ::kill(server, SIGKILL);
          reap(server, 5s);
        }
        break;
      case shownInstall:
        // The opener may still run when the launcher has ended.
        EXPECT_TRUE(
            eventually([&] { return readFile(foldersOpened_) == installed.parent_path().string() + "\n"; }, 15s, 20ms))
            << readFile(foldersOpened_);
        EXPECT_THAT(serveProcesses(executable()), IsEmpty());
        break;
    }
  }
}

// The guidance in sessions whose locale is not UTF-8 (a bare xinit, cron, ssh), or is named
// UTF-8 but was never generated here (ssh passes on a client's LANG): the tools still take
// the Korean texts, and a home folder whose name is not UTF-8 is shown escaped while the
// folder tool gets its real bytes.
TEST_F(RealDesktopTest, TheGuidanceShowsInAnyLocaleAndWithAHomeThatIsNotUtf8) {
  struct Session {
    const char* name;
    std::optional<std::string> lang, lcAll;
    std::string home;  // below the test's root
  };
  const Session sessions[] = {
      {"LANG=C", "C", std::nullopt, "home"},
      {"LANG unset", std::nullopt, std::nullopt, "home"},
      {"LANG unset, LC_ALL=C", std::nullopt, "C", "home"},
      {"LANG=C, a Latin-1 home", "C", std::nullopt, "h\xE9me"},
      {"LANG=xx_XX.UTF-8, not on this system", "xx_XX.UTF-8", std::nullopt, "home"},
  };
  for (const auto& session : sessions) {
    SCOPED_TRACE(session.name);
    for (const auto& [name, value] : {std::pair{"LANG", session.lang}, {"LC_ALL", session.lcAll}}) {
      if (value) {
        env_.set(name, *value);
      } else {
        env_.unset(name);
      }
    }
    env_.unset("LC_CTYPE");
    const fs::path home = root_ / session.home;
    env_.set("HOME", home.string());
    const fs::path installed = installOlderCopy(home);
    writeFile(foldersOpened_, "");
    startLauncher();
    auto dialog = display_.windowTitled(kDialogTitle);
    ASSERT_TRUE(dialog) << "no guidance; launcher: " << launcher_->standardError();
    display_.pressKey(*dialog, "Return");  // the default: show the install location
    ExitOutcome end = waitLauncher(30s);
    ASSERT_TRUE(end.exited);
    EXPECT_EQ(end.status, 0) << launcher_->standardError();
    EXPECT_EQ(launcher_->standardError(), "");
    EXPECT_TRUE(
        eventually([&] { return readFile(foldersOpened_) == installed.parent_path().string() + "\n"; }, 15s, 20ms))
        << readFile(foldersOpened_);
    fs::remove_all(home / ".local");
  }
}

// The failure alert in a locale named UTF-8 that this system lacks shows all the same, and
// the launch ends once it is dismissed. The failure: a foreign program holds the port, so
// the started server never answers.
TEST_F(RealDesktopTest, TheFailureAlertShowsInAUtf8LocaleThisSystemLacks) {
  env_.set("LANG", "xx_XX.UTF-8");
  env_.unset("LC_ALL");
  env_.unset("LC_CTYPE");
  PortStandIn foreign({Reply(Reply::foreign)});
  startLauncher();
  auto alert = display_.windowTitled("Tamso-K");
  ASSERT_TRUE(alert) << "no alert; launcher: " << launcher_->standardError();
  EXPECT_FALSE(launcher_->waitExit(0s).exited) << "the launch ended before the alert was dismissed";
  display_.pressKey(*alert, "Return");
  ExitOutcome end = waitLauncher(15s);
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.status, 1);
  EXPECT_THAT(launcher_->standardError(), HasSubstr(kCannotStart));
}

// A display that cannot be reached (a stale ssh -X session) is a failure with zenity's own
// message, never a Cancel.
TEST_F(RealDesktopTest, AnUnreachableDisplayEndsTheLaunchWithZenitysMessage) {
  int number = 100;
  while (fs::exists("/tmp/.X" + std::to_string(number) + "-lock") ||
         fs::exists("/tmp/.X11-unix/X" + std::to_string(number)))
    ++number;
  const std::string nowhere = ":" + std::to_string(number);
  env_.set("DISPLAY", nowhere);
  installOlderCopy();
  startLauncher();
  ExitOutcome end = waitLauncher(30s);
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.status, 1);
  EXPECT_THAT(launcher_->standardError(), HasSubstr("exit status 1: "));
  EXPECT_THAT(launcher_->standardError(), HasSubstr("cannot open display: " + nowhere));
  EXPECT_THAT(serveProcesses(executable()), IsEmpty());
}

// While an older server leaves, a progress window with the dialog's title shows; it goes
// when the wait ends, and its Cancel, or closing it, ends the launch quietly.
TEST_F(RealDesktopTest, TheHandOverWaitShowsAWindowThatGoesWithTheWaitAndCancelsIt) {
  std::optional<PortStandIn> older(std::in_place, std::deque<Reply>{studioAt("1.5.0")});
  struct Ending {
    const char* name;
    bool viaButton;  // else Escape
  };
  for (const Ending ending : {Ending{"Cancel button", true}, Ending{"Escape", false}}) {
    SCOPED_TRACE(ending.name);
    startLauncher();
    auto window = acceptHandOverAndFindTheWaitWindow();
    ASSERT_TRUE(window);
    ASSERT_TRUE(eventually([&] { return older->count("OPTIONS") >= 1; }, 10s, 20ms));
    if (ending.viaButton) {
      auto centres = display_.buttonCentres(*window);
      ASSERT_FALSE(centres.empty()) << "no buttons found in the wait window";
      display_.clickAt(*window, centres.front());  // "취소"; OK stays greyed out while the wait runs
    } else {
      display_.pressKey(*window, "Escape");
    }
    ExitOutcome end = waitLauncher(15s);
    ASSERT_TRUE(end.exited);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(launcher_->standardError(), "");
    EXPECT_TRUE(display_.windowGone(*window, kDialogTitle));
    EXPECT_THAT(serveProcesses(executable()), IsEmpty());
    EXPECT_FALSE(chromiumRuns());
  }

  startLauncher();
  auto window = acceptHandOverAndFindTheWaitWindow();
  ASSERT_TRUE(window);
  const int before = older->count("OPTIONS");
  ASSERT_TRUE(eventually([&] { return older->count("OPTIONS") >= before + 2; }, 10s, 20ms));
  EXPECT_TRUE(display_.windowTitled(kDialogTitle, 0s).has_value()) << "the window went before the wait ended";
  older.reset();
  EXPECT_TRUE(display_.windowGone(*window, kDialogTitle));
  ExitOutcome end = waitLauncher(30s);
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.status, 0) << launcher_->standardError();
  EXPECT_EQ(serveProcesses(executable()).size(), 1U);
  studioTabsOnceLoaded(1);
}

// The wait window says what ends the wait, and once the older server has stayed 30 s, that
// a studio tab is still open. What the real zenity shows is compared with a zenity started
// here with the window's own arguments and environment, given each text the same way.
TEST_F(RealDesktopTest, TheWaitWindowSaysWhatEndsTheWaitAndLaterThatATabIsStillOpen) {
  PortStandIn older({studioAt("1.5.0")});
  startLauncher();
  const auto answered = Clock::now();  // the wait starts later than this
  auto window = acceptHandOverAndFindTheWaitWindow();
  ASSERT_TRUE(window);
  std::optional<pid_t> shown;
  for (pid_t pid : processesWith("--pulsate")) {
    if (auto stat = procStat(pid); stat && stat->ppid == launcher_->pid()) shown = pid;
  }
  ASSERT_TRUE(shown) << "no zenity progress window started by the launcher";

  std::vector<std::string> argv = argumentsOf(*shown);
  const std::string referenceTitle = kDialogTitle + " 비교용";
  for (auto& arg : argv) {
    if (arg.starts_with("--title=")) arg = "--title=" + referenceTitle;
  }
  auto reference = platform::RunningProgram::start(argv, environmentOf(*shown));
  ASSERT_THAT(reference, IsOk());
  auto referenceWindow = display_.windowTitled(referenceTitle);
  ASSERT_TRUE(referenceWindow);
  // Clear of the launcher's window, which stays in the middle of the screen.
  display_.xdotool({"windowmove", "--sync", *referenceWindow, "0", "0"});

  const TextArea waiting = display_.textArea(*referenceWindow);
  ASSERT_GT(waiting.rows, 0) << "the reference window shows no text area";
  EXPECT_EQ(display_.textArea(*window), waiting) << "the wait window does not show the waiting text";
  EXPECT_LT(Clock::now() - answered, 25s) << "too slow to see the first text for sure";

  ASSERT_THAT(reference->writeInput("#" + kTabStillOpen + "\n"), IsOk());
  TextArea stillOpen;
  ASSERT_TRUE(eventually(
      [&] {
        stillOpen = display_.textArea(*referenceWindow);
        return stillOpen.rows > 0 && stillOpen != waiting;
      },
      10s, 100ms))
      << "the reference window kept its text";
  ASSERT_TRUE(eventually([&] { return display_.textArea(*window) == stillOpen; }, 45s, 250ms))
      << "the wait window never said that a tab is still open";
  const double after = std::chrono::duration<double>(Clock::now() - answered).count();
  note("wait window's text changed after the answer", after);
  EXPECT_GE(after, 30.0);
  EXPECT_LE(after, 40.0);
  EXPECT_FALSE(launcher_->waitExit(0s).exited);

  // The window still answers: Escape ends the launch quietly.
  display_.pressKey(*window, "Escape");
  ExitOutcome end = waitLauncher(15s);
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(launcher_->standardError(), "");
  EXPECT_THAT(serveProcesses(executable()), IsEmpty());
}

}  // namespace
}  // namespace tamsok::e2e
