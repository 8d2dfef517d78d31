// The Linux desktop through zenity and xdg-open.
#include "platform/desktop_linux.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/paths.hpp"
#include "base/product.hpp"
#include "platform/process.hpp"

namespace tamsok::platform {
namespace {

bool haveDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// zenity's exit statuses can be changed through its environment; every one we read is set
// here, so a value the user happens to export cannot change what a button means.
std::vector<std::string> zenityStatuses() {
  return {"ZENITY_OK=0", "ZENITY_CANCEL=" + std::to_string(kZenityCancelPlaceStatus), "ZENITY_ESC=1", "ZENITY_EXTRA=1",
          "ZENITY_TIMEOUT=5"};
}

// The opener's failure in words the user can act on, with its own error kept for the log.
Error openerFailure(std::string_view what, std::string_view where, const Error& cause) {
  return Error(std::string(what) + std::string(where) + " 직접 열어 주세요. (" + cause.message + ")", cause.cause);
}

}  // namespace

Result<std::string> LinuxDesktop::updateChoice(std::string_view message, std::string_view extraLabel,
                                               std::string_view defaultLabel) const {
  if (!haveDisplay()) return Error("cannot open display");
  // --no-markup: the message is shown as it is, never read as Pango markup. Values are
  // attached with "=": a separate value that starts with a dash would be taken for an
  // option by the command-line parser.
  std::vector<std::string> argv = {zenity_, "--question", "--no-markup", "--title=탐소크 업데이트",
                                   "--text=" + std::string(message)};
  // zenity lays out extra buttons before its Cancel and OK places. For the order "취소",
  // extra, default, "취소" becomes the extra button and the extra label takes the Cancel
  // place; Escape and a closed window still give the Escape status.
  std::string_view cancelPlace = kCancelLabel;
  if (!extraLabel.empty()) {
    argv.push_back("--extra-button=" + std::string(kCancelLabel));
    cancelPlace = extraLabel;
  }
  argv.push_back("--cancel-label=" + std::string(cancelPlace));
  argv.push_back("--ok-label=" + std::string(defaultLabel));
  auto done = runToCompletion(argv, zenityStatuses());
  if (!done) return std::move(done).error();
  switch (done->exitStatus) {
    case 0:
      return std::string(defaultLabel);
    case kZenityCancelPlaceStatus:
      return std::string(cancelPlace);
    case 1: {
      // An extra button prints its label; Escape and closing the window print nothing.
      auto label = trimUnicodeSpace(done->output);
      return std::string(label.empty() ? kCancelLabel : label);
    }
    default:
      return exitStatusError(done->exitStatus);  // 5 is zenity's time-out, others its failures
  }
}

void LinuxDesktop::showFailureAlert(std::string_view message) const {
  (void)runAndWait(
      {zenity_, "--error", "--no-markup", "--title=" + std::string(kProductName), "--text=" + std::string(message)});
}

Status LinuxDesktop::openURL(std::string_view url) const {
  if (!haveDisplay()) {
    // No graphical session (a server or a terminal over ssh): there is no browser to open,
    // so say plainly where the studio is.
    const std::string line =
        "탐소크 작업실: " + std::string(url) + " (그래픽 세션이 없어 브라우저를 열지 않았습니다)\n";
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0)
      return Error::fromErrno(errno, "write standard output");
    return {};
  }
  Status opened = runWithPatience({xdgOpen_, std::string(url)}, kOpenerPatience);
  if (opened) return {};
  return openerFailure("브라우저를 열 수 없습니다. 브라우저에서 ", std::string(url) + " 주소를", opened.error());
}

Status LinuxDesktop::revealItem(std::string_view bundlePath) const {
  const std::string folder = directoryOf(bundlePath);
  Status opened = runWithPatience({xdgOpen_, folder}, kOpenerPatience);
  if (opened) return {};
  return openerFailure("설치 위치를 열 수 없습니다. 파일 관리자에서 ", folder + " 폴더를", opened.error());
}

std::vector<std::string> LinuxDesktop::installFolders(const char* home) const {
  // The user's own places before the system's, as with the Applications folders alone.
  std::vector<std::string> folders;
  if (home != nullptr && *home != '\0') {
    folders.push_back(joinPath({home, ".local/lib", kLinuxInstallDirName}));
    folders.push_back(joinPath({home, "Applications"}));
  }
  folders.push_back(joinPath({"/usr/local/lib", kLinuxInstallDirName}));
  folders.push_back(joinPath({"/usr/lib", kLinuxInstallDirName}));
  folders.emplace_back("/Applications");
  return folders;
}

std::string_view LinuxDesktop::replacementAdvice() const {
  return "새 버전의 패키지를 설치하거나, 아래 위치의 Tamso-K.app 폴더를 다운로드한 Tamso-K.app으로 바꾼 뒤 다시 "
         "여세요.";
}

}  // namespace tamsok::platform
