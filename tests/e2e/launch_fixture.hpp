// The launch-mode fixture: the real executable with its desktop tools replaced by recording
// stand-ins bound over the paths built into it in a private mount namespace, the texts it
// shows, and servers on the studio port that play an older, a newer or a foreign server.
#pragma once

#include <sys/types.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness.hpp"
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

// The protocol of the desktop this program was built with.
const DesktopProtocol& builtDesktop();

// The dialog tool's run that asks to hand over from an older server.
ArgvMatcher handOverDialog();

inline std::vector<ArgvMatcher> handOverAccepted() { return builtDesktop().handOver(); }

// A recording stand-in bound over a system tool for the lifetime of the object.
class BoundFake : public test_support::RecordingTool {
 public:
  BoundFake(const fs::path& dir, const std::string& name, std::string target);
  ~BoundFake();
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
  explicit PortStandIn(const std::deque<Reply>& replies, bool dualStack = false);
};

// Serve-mode processes of this bundle's executable: argument vector exactly {exe, "--serve"}.
inline std::vector<pid_t> serveProcesses(const fs::path& exe) {
  return test_support::processesRunning({exe.string(), "--serve"});
}

class LaunchModeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the launcher in launch mode until it ends.
  ExitOutcome launch(Clock::duration limit = 15s, InheritedSignals inherited = {});

  // Ends every serve-mode process of this bundle and collects it.
  void stopStartedServers();

  // The one serve-mode process of this bundle, answering as version 1.8.2.
  pid_t startedServer();

  // The failure report: the alert stand-in saw the message before anything was logged,
  // and the log line is the one line on standard error.
  void expectFailureReported(const std::string& message);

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
