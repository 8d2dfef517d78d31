// The launch-mode fixture: the real executable with its desktop tools replaced by recording
// stand-ins bound over the paths built into it in a private mount namespace, the texts it
// shows, and servers on the studio port that play an older, a newer or a foreign server.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "harness.hpp"
#include "platform/desktop_linux.hpp"
#include "platform/zenity_linux.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/processes.hpp"
#include "support/raw_http.hpp"
#include "support/recording_tool.hpp"
#include "support/scripted_health_server.hpp"
#include "support/temp_dir.hpp"

namespace tamsok::e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::HttpResponse;
using test_support::leaving;
using test_support::procStat;
using test_support::RawHttpClient;
using test_support::readFile;
using test_support::request;
using test_support::requestText;
using test_support::studioAt;
using test_support::writeFile;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using Argv = std::vector<std::string>;
using ArgvMatcher = ::testing::Matcher<const Argv&>;
using Reply = test_support::HealthReply;

inline const std::string kStartURL = "http://127.0.0.1:39147/";
inline const std::string kHandOver =
    "이전 버전의 탐소크 작업실이 열려 있습니다. 탐소크 작업실 탭을 모두 닫고 ‘새 버전 열기’를 눌러 주세요. 이전 "
    "작업실이 종료되면 같은 주소에서 새 버전이 열립니다. 1.5.0 이하에서는 약 2분이 걸릴 수 있습니다.";
inline const std::string kHandOverWait =
    "열려 있는 탐소크 작업실 탭을 모두 닫아 주세요. 탭이 모두 닫히면 이전 작업실이 종료되고 새 버전이 열립니다.";
inline const std::string kTabStillOpen =
    "탐소크 작업실 탭이 아직 열려 있습니다. 이 창 뒤나 다른 브라우저 창에 남은 탐소크 작업실 탭까지 모두 닫아 주세요. "
    "1.5.0 이하에서는 탭을 닫은 뒤에도 약 2분이 걸릴 수 있습니다.";
inline const std::string kStillRunning =
    "이전 작업실이 아직 실행 중입니다. 다른 브라우저 창의 탐소크 탭까지 닫은 뒤 다시 열어 주세요.";
inline const std::string kCannotStart =
    "로컬 작업실을 시작할 수 없습니다. 앱을 다시 열고, 문제가 계속되면 다른 프로그램이 39147번 포트를 사용 중인지 "
    "확인하세요.";
inline const std::string kOtherUsersServer =
    "이 컴퓨터의 다른 사용자가 탐소크 작업실을 열어 두었습니다. 그 사용자가 작업실을 닫은 뒤에 다시 열어 주세요.";
inline const std::string kCancel = "취소";
inline const std::string kOpenNewVersion = "새 버전 열기";
inline const std::string kRunHere = "여기서 실행";
inline const std::string kShowInstall = "설치 위치 보기";

// What a desktop tool prints and the status it ends with.
struct ToolAnswer {
  std::string output;
  int status = 0;
};

// How the desktop the program was built with talks to its tools: which tools it runs, the
// argument vectors it gives them, and how the dialog tool tells which button was pressed.
struct DesktopProtocol {
  std::string dialogTool;  // the dialog and the alert
  std::string openTool;    // the browser and the file manager
  enum Button { cancel, extra, byDefault };
  std::function<ToolAnswer(Button, const std::string& label)> pressed;
  std::function<ArgvMatcher(const std::string& message, const std::string& extraLabel, const std::string& defaultLabel)>
      dialog;
  std::function<ArgvMatcher(const std::string& message)> alert;
  std::function<ArgvMatcher(const fs::path& bundle)> reveal;
  // The dialog tool's runs for a hand-over the user accepted: the question, then the window
  // shown while the older server leaves.
  std::function<std::vector<ArgvMatcher>()> handOver;
  std::string replacementAdvice;  // the update guidance's sentence on replacing the installed copy
  // The failure report when the browser tool fails with this error.
  std::function<std::string(const std::string& toolError)> browserFailure;
  bool openerMayStayInForeground = false;  // xdg-open can run the browser in the foreground
};

static_assert(std::string_view(TAMSOK_BUILT_DESKTOP) == "macos" || std::string_view(TAMSOK_BUILT_DESKTOP) == "linux");

inline ArgvMatcher handOverDialog();

inline const DesktopProtocol& builtDesktop() {
  // osascript runs a fixed script with the texts as its arguments; the script prints the
  // pressed button's label, and the cancel button's too.
  static const DesktopProtocol kMac{
      std::string(build::kOsascriptPath),
      std::string(build::kOpenPath),
      [](DesktopProtocol::Button, const std::string& label) {
        return ToolAnswer{label + "\n", 0};
      },
      [](const std::string& message, const std::string& extraLabel, const std::string& defaultLabel) -> ArgvMatcher {
        return ElementsAre(std::string(build::kOsascriptPath), "-e",
                           AllOf(StartsWith("on run argv\nactivate\n"), HasSubstr("display dialog (item 1 of argv)")),
                           message, extraLabel, defaultLabel);
      },
      [](const std::string& message) -> ArgvMatcher {
        return ElementsAre(std::string(build::kOsascriptPath), "-e",
                           AllOf(StartsWith("on run argv\nactivate\n"), HasSubstr("display alert \"Tamso-K\"")),
                           message);
      },
      [](const fs::path& bundle) -> ArgvMatcher {
        return ElementsAre(std::string(build::kOpenPath), "-R", bundle.string());
      },
      [] {
        return std::vector<ArgvMatcher>{
            handOverDialog(),
            ElementsAre(std::string(build::kOsascriptPath), "-e",
                        AllOf(StartsWith("on run argv\nactivate\n"),
                              HasSubstr("display dialog (item 1 of argv) with title \"탐소크 업데이트\" buttons "
                                        "{\"취소\"} cancel button \"취소\"")),
                        kHandOverWait)};
      },
      "Finder에서 아래 위치에 다운로드한 Tamso-K.app을 옮기고 ‘대치’를 선택한 뒤 다시 여세요.",
      [](const std::string& toolError) { return toolError; },
  };
  // zenity ends with 0 for the default button; "취소" is its extra button when there are
  // three, and each place ends with the status the program sets for it through zenity's
  // environment. Escape, with its own status, stands for Cancel here.
  static const DesktopProtocol kLinux{
      std::string(build::kZenityPath),
      std::string(build::kXdgOpenPath),
      [](DesktopProtocol::Button button, const std::string& /*label*/) {
        switch (button) {
          case DesktopProtocol::cancel:
            return ToolAnswer{"", platform::kZenityEscapeStatus};
          case DesktopProtocol::extra:
            return ToolAnswer{"", platform::kZenityCancelPlaceStatus};
          case DesktopProtocol::byDefault:
            break;
        }
        return ToolAnswer{"", 0};
      },
      [](const std::string& message, const std::string& extraLabel, const std::string& defaultLabel) -> ArgvMatcher {
        Argv argv{std::string(build::kZenityPath), "--question", "--no-markup", "--title=탐소크 업데이트"};
        argv.push_back("--text=" + message);
        if (!extraLabel.empty()) argv.push_back("--extra-button=취소");
        argv.push_back("--cancel-label=" + (extraLabel.empty() ? std::string("취소") : extraLabel));
        argv.push_back("--ok-label=" + defaultLabel);
        return ::testing::ElementsAreArray(argv);
      },
      [](const std::string& message) -> ArgvMatcher {
        return ElementsAre(std::string(build::kZenityPath), "--error", "--no-markup", "--title=Tamso-K",
                           "--text=" + message, "--ok-label=확인");
      },
      [](const fs::path& bundle) -> ArgvMatcher {
        return ElementsAre(std::string(build::kXdgOpenPath), bundle.parent_path().string());
      },
      [] {
        return std::vector<ArgvMatcher>{
            handOverDialog(), ElementsAre(std::string(build::kZenityPath), "--progress", "--pulsate", "--auto-close",
                                          "--no-markup", "--title=탐소크 업데이트", "--text=" + kHandOverWait,
                                          "--cancel-label=취소", "--ok-label=기다리는 중")};
      },
      "새 버전의 패키지를 설치하거나, 아래 위치의 폴더를 새로 다운로드한 폴더로 바꾼 뒤 다시 여세요.",
      [](const std::string& toolError) {
        return "브라우저를 열 수 없습니다. 브라우저에서 " + kStartURL + " 주소를 직접 열어 주세요. (" + toolError + ")";
      },
      true,
  };
  return std::string_view(TAMSOK_BUILT_DESKTOP) == "macos" ? kMac : kLinux;
}

inline ArgvMatcher handOverDialog() { return builtDesktop().dialog(kHandOver, "", kOpenNewVersion); }

inline std::vector<ArgvMatcher> handOverAccepted() { return builtDesktop().handOver(); }

// A recording stand-in bound over a system tool for the lifetime of the object.
class BoundFake : public test_support::RecordingTool {
 public:
  BoundFake(const fs::path& dir, const std::string& name, std::string target)
      : RecordingTool(dir, name), target_(std::move(target)) {
    bound_ = ::mount(path().c_str(), target_.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  ~BoundFake() {
    if (bound_) ::umount2(target_.c_str(), MNT_DETACH);
  }
  BoundFake(const BoundFake&) = delete;
  BoundFake& operator=(const BoundFake&) = delete;

  [[nodiscard]] bool bound() const { return bound_; }
  void answer(const ToolAnswer& a) const { RecordingTool::answer(a.output, a.status); }
  void answerOnRun(int run, const ToolAnswer& a) const { RecordingTool::answerOnRun(run, a.output, a.status); }

 private:
  std::string target_;
  bool bound_ = false;
};

// A server on the studio port in this process that answers health requests one at a time
// from a queue of replies (the last one stays), and records each request's method and
// arrival time. A foreign one answers as some web page would.
class PortStandIn : public test_support::ScriptedHealthServer {
 public:
  // `dualStack`: on [::], taking IPv4 too, rather than on 127.0.0.1.
  explicit PortStandIn(const std::deque<Reply>& replies, bool dualStack = false)
      : ScriptedHealthServer(
            replies, {.port = kStudioPort,
                      .dualStack = dualStack,
                      .foreignAnswer = test_support::closingHttpAnswer("HTTP/1.1 200 OK", "Content-Type: text/html\r\n",
                                                                       "<h1>another program</h1>")}) {}
};

// Serve-mode processes of this bundle's executable: argument vector exactly {exe, "--serve"}.
inline std::vector<pid_t> serveProcesses(const fs::path& exe) {
  return test_support::processesRunning({exe.string(), "--serve"});
}

class LaunchModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& tool : {desktop_.dialogTool, desktop_.openTool}) {
      ASSERT_TRUE(fs::is_regular_file(tool))
          << tool << " must exist for a stand-in to be bound over it: install it (scripts/setup), or build the "
          << "tool paths into the build tree as the macos-paths preset does";
    }
    ASSERT_TRUE(enterPrivateMounts()) << "cannot make a private mount namespace";
    // The started server outlives the launcher; as subreaper this process inherits it and
    // can collect its exit status.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    ::setenv("HOME", home_.c_str(), 1);
    // The launch lock of a folder of the test's own: launchers of tests running side by side
    // never wait on each other.
    ::setenv("XDG_RUNTIME_DIR", runtimeDir_.path().c_str(), 1);
    ::setenv("DISPLAY", ":0", 1);  // the stand-ins never look at it; the desktop needs one to be set
    dialogTool_.emplace(fakes_, "dialog-tool", desktop_.dialogTool);
    openTool_.emplace(fakes_, "open-tool", desktop_.openTool);
    ASSERT_TRUE(dialogTool_->bound() && openTool_->bound()) << "cannot bind the stand-ins";
    // Unless a test says otherwise, the user presses the hand-over dialog's default button.
    dialogTool_->answer(desktop_.pressed(DesktopProtocol::byDefault, kOpenNewVersion));
    openTool_->answer({"", 0});
  }

  void TearDown() override {
    stopStartedServers();
    dialogTool_.reset();
    openTool_.reset();
  }

  // Runs the launcher in launch mode until it ends.
  ExitOutcome launch(Clock::duration limit = 15s, InheritedSignals inherited = {}) {
    launcher_.emplace(bundle_.executable(), std::vector<std::string>{}, inherited);
    return launcher_->waitExit(limit);
  }

  // Ends every serve-mode process of this bundle and collects it.
  void stopStartedServers() {
    for (pid_t pid : serveProcesses(bundle_.executable())) {
      ::kill(pid, SIGKILL);
      reap(pid, 5s);
    }
  }

  // The one serve-mode process of this bundle, answering as version 1.8.2.
  pid_t startedServer() {
    auto pids = serveProcesses(bundle_.executable());
    if (pids.size() != 1) {
      ADD_FAILURE() << pids.size() << " serve-mode processes";
      return -1;
    }
    HttpResponse health = request("GET", "/_tamsok/health");
    EXPECT_EQ(health.status, 200U);
    EXPECT_EQ(health.get("X-TamsoK-Version"), "1.8.2");
    return pids.front();
  }

  // The failure report: the alert stand-in saw the message before anything was logged,
  // and the log line is the one line on standard error.
  void expectFailureReported(const std::string& message) {
    const auto calls = dialogTool_->calls();
    const auto stderrSizes = dialogTool_->callerStderrSizes();
    ASSERT_FALSE(calls.empty()) << "no alert";
    ASSERT_EQ(stderrSizes.size(), calls.size());
    EXPECT_THAT(calls.back(), desktop_.alert(message));
    EXPECT_EQ(stderrSizes.back(), "0") << "logged before the alert was dismissed";
    const std::regex line("^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d (.*)\n$");
    std::smatch m;
    const std::string logged = launcher_->standardError();
    ASSERT_TRUE(std::regex_match(logged, m, line)) << logged;
    EXPECT_EQ(m[1].str(), message);
  }

  void expectBrowserOpened() {
    EXPECT_THAT(openTool_->calls(), ElementsAre(ElementsAre(desktop_.openTool, kStartURL)));
  }

  const DesktopProtocol& desktop_ = builtDesktop();
  TempBundle bundle_;
  test_support::TempDir fakesDir_{"tamsok-launch-fakes"};
  test_support::TempDir homeDir_{"tamsok-launch-home"};
  test_support::TempDir runtimeDir_{"tamsok-launch-runtime"};
  fs::path fakes_ = fakesDir_.path(), home_ = homeDir_.path();
  std::optional<BoundFake> dialogTool_, openTool_;
  std::optional<Process> launcher_;
};

}  // namespace tamsok::e2e
