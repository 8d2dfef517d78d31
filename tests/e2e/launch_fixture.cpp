// The launch-mode fixture's bodies: each desktop's protocol, the bound stand-ins and the
// fixture's steps.
#include "launch_fixture.hpp"

#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>

#include <cstdlib>
#include <regex>
#include <string_view>

#include "build_settings.hpp"
#include "desktop/linux/zenity.hpp"

namespace tamsok::e2e {

static_assert(std::string_view(TAMSOK_BUILT_DESKTOP) == "macos" || std::string_view(TAMSOK_BUILT_DESKTOP) == "linux");

const DesktopProtocol& builtDesktop() {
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
            return ToolAnswer{"", desktop::kZenityEscapeStatus};
          case DesktopProtocol::extra:
            return ToolAnswer{"", desktop::kZenityCancelPlaceStatus};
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

ArgvMatcher handOverDialog() { return builtDesktop().dialog(kHandOver, "", kOpenNewVersion); }

BoundFake::BoundFake(const fs::path& dir, const std::string& name, std::string target)
    : RecordingTool(dir, name), target_(std::move(target)) {
  bound_ = ::mount(path().c_str(), target_.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

BoundFake::~BoundFake() {
  if (bound_) ::umount2(target_.c_str(), MNT_DETACH);
}

PortStandIn::PortStandIn(const std::deque<Reply>& replies, bool dualStack)
    : ScriptedHealthServer(
          replies, {.port = kStudioPort,
                    .dualStack = dualStack,
                    .foreignAnswer = test_support::closingHttpAnswer("HTTP/1.1 200 OK", "Content-Type: text/html\r\n",
                                                                     "<h1>another program</h1>")}) {}

void LaunchModeTest::SetUp() {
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

void LaunchModeTest::TearDown() {
  stopStartedServers();
  dialogTool_.reset();
  openTool_.reset();
}

ExitOutcome LaunchModeTest::launch(Clock::duration limit, InheritedSignals inherited) {
  launcher_.emplace(bundle_.executable(), std::vector<std::string>{}, inherited);
  return launcher_->waitExit(limit);
}

void LaunchModeTest::stopStartedServers() {
  for (pid_t pid : serveProcesses(bundle_.executable())) {
    ::kill(pid, SIGKILL);
    reap(pid, 5s);
  }
}

pid_t LaunchModeTest::startedServer() {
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

void LaunchModeTest::expectFailureReported(const std::string& message) {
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

}  // namespace tamsok::e2e
