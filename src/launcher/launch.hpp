// Launch mode: what runs when the user opens the application. Update guidance first, then
// the local studio server is found, handed over from an older version, or started, and
// the browser is opened on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/product.hpp"
#include "base/result.hpp"
#include "base/substitute.hpp"
#include "desktop/desktop.hpp"
#include "launcher/probe.hpp"
#include "platform/socket_owner.hpp"
#include "update/guide.hpp"

namespace tamsok::launcher {

inline constexpr std::string_view kOpenNewVersionLabel = "새 버전 열기";
inline constexpr std::string_view kHandOverMessage =
    "이전 버전의 탐소크 작업실이 열려 있습니다. 탐소크 작업실 탭을 모두 닫고 ‘새 버전 열기’를 눌러 주세요. "
    "이전 작업실이 종료되면 같은 주소에서 새 버전이 열립니다. 1.5.0 이하에서는 약 2분이 걸릴 수 있습니다.";
// The wait window's text: what ends the wait. Users answer the question before they close
// the tab, which often sits right behind it.
inline constexpr std::string_view kHandOverWaitMessage =
    "열려 있는 탐소크 작업실 탭을 모두 닫아 주세요. 탭이 모두 닫히면 이전 작업실이 종료되고 새 버전이 열립니다.";
// The wait window's text once the older server has stayed kHandOverStillOpenAfter.
inline constexpr std::string_view kHandOverTabStillOpenMessage =
    "탐소크 작업실 탭이 아직 열려 있습니다. 이 창 뒤나 다른 브라우저 창에 남은 탐소크 작업실 탭까지 모두 닫아 주세요. "
    "1.5.0 이하에서는 탭을 닫은 뒤에도 약 2분이 걸릴 수 있습니다.";
// The alert after kHandOverDeadline. The wait window has by then said that a tab is still
// open, in this window or another; this text stays as every version words it.
inline constexpr std::string_view kOlderServerStayedMessage =
    "이전 작업실이 아직 실행 중입니다. 다른 브라우저 창의 탐소크 탭까지 닫은 뒤 다시 열어 주세요.";
inline constexpr std::string_view kOtherUsersServerMessage =
    "이 컴퓨터의 다른 사용자가 탐소크 작업실을 열어 두었습니다. 그 사용자가 작업실을 닫은 뒤에 다시 열어 주세요.";
// Names the studio port as the likely cause.
inline const std::string kServerDidNotStartMessage = substitute(
    "로컬 작업실을 시작할 수 없습니다. 앱을 다시 열고, 문제가 계속되면 다른 프로그램이 {port}번 포트를 사용 중인지 "
    "확인하세요.",
    "port"_arg = kStudioPortText);

inline constexpr auto kHandOverDeadline = std::chrono::seconds(180);
// A server leaves 10 to 15 s after its last tab has closed: one still there this long into
// the wait is most likely kept by a tab.
inline constexpr auto kHandOverStillOpenAfter = std::chrono::seconds(30);
inline constexpr auto kHandOverPause = std::chrono::milliseconds(500);
inline constexpr auto kStartDeadline = std::chrono::seconds(6);
inline constexpr auto kStartPause = std::chrono::milliseconds(100);

// Told what the launch goes on without but someone may need to know: the owner of the
// server on the port that could not be told. The entry points it at the log.
using Notice = std::function<void(std::string_view message)>;

// Everything the sequence talks to, so tests can stand in for the user, the clock and the
// process start. The defaults are the real ones.
struct LaunchContext {
  std::function<update::GuideOutcome(const std::string& executablePath)> guide;
  const desktop::Desktop* desktop = nullptr;
  ProbeClient probe;
  std::function<Status(const std::vector<std::string>& argv)> startServer;
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::steady_clock::duration)> sleep;
  // The user who owns the server on the studio port, or why the system cannot tell; and
  // this user.
  std::function<Result<platform::SocketOwner>()> portOwner;
  platform::SocketOwner user = 0;
  Notice notice;

  static LaunchContext system(Notice notice);
};

// A probe outcome that lets the launcher use the running server: its version is ours or
// newer, and its studio has not been replaced under it (then it serves nothing but the
// text that says so, whatever its version).
bool isCompatible(const Result<RunningServer>& probed);

// Whether the browser has loaded the studio from the server the probe reaches since it had
// served `pagesBefore` start documents; nothing to ask of a server that does not say.
desktop::PageShown pageArrivalAt(const ProbeClient& probe, std::optional<std::uint64_t> pagesBefore);

Status launch(const std::string& executablePath, const Notice& notice);
Status launch(const std::string& executablePath, LaunchContext& context);

}  // namespace tamsok::launcher
