#include "desktop/linux/linux_desktop.hpp"

#include <cerrno>
#include <cstdio>

#include "base/paths.hpp"
#include "base/product.hpp"
#include "base/substitute.hpp"
#include "desktop/linux/kdialog.hpp"
#include "desktop/linux/session.hpp"
#include "desktop/linux/zenity.hpp"
#include "platform/process.hpp"

namespace tamsok::desktop {
namespace {

// Every text the Linux desktop shows or writes, whichever tool shows it (zenity and kdialog
// have none of their own: titles and labels come from product.hpp and desktop.hpp), each
// filled by substitute() where it is used.

// No graphical session, asked a question: the dialog's title, and the question on one line.
constexpr std::string_view kNoDisplayMessage =
    "그래픽 세션이 없어 ‘{title}’ 창을 띄울 수 없습니다(DISPLAY와 WAYLAND_DISPLAY가 비어 있습니다). "
    "데스크톱에서 다시 열어 주세요. 답을 기다리던 질문: {question}";
constexpr std::string_view kNoDialogToolMessage =
    "대화 상자를 띄울 프로그램이 없습니다. zenity({zenity})나 kdialog({kdialog}) 중 하나를 설치해 주세요.";
// No graphical session, asked to open the studio: the line on standard output.
constexpr std::string_view kNoBrowserLine = "{product} 작업실: {url} (그래픽 세션이 없어 브라우저를 열지 않았습니다)\n";
// An opener that failed: where to open it by hand, then the opener's own error.
constexpr std::string_view kBrowserFailedMessage =
    "브라우저를 열 수 없습니다. 브라우저에서 {url} 주소를 직접 열어 주세요. ({reason})";
constexpr std::string_view kFolderFailedMessage =
    "설치 위치를 열 수 없습니다. 파일 관리자에서 {folder} 폴더를 직접 열어 주세요. ({reason})";
// A browser whose opener still ran with no page shown: where to open the studio by hand.
constexpr std::string_view kPageNotShownMessage =
    "브라우저에 작업실이 열리지 않았습니다. 브라우저에서 {url} 주소를 직접 열어 주세요.";
// The update guidance's advice: install the new package or replace the bundle's folder. It
// names no path: GTK breaks a name such as the bundle's inside Korean text at its hyphen,
// so the folder is named only by the path on a line of its own below it.
constexpr std::string_view kReplacementAdvice =
    "새 버전의 패키지를 설치하거나, 아래 위치의 폴더를 새로 다운로드한 폴더로 바꾼 뒤 다시 여세요.";

// Each run of line breaks in text as one separator, so that what is quoted stays on the one
// log line.
constexpr std::string_view kFoldedLineBreak = " — ";
std::string onOneLine(std::string_view text) {
  std::string folded;
  bool inBreak = false;
  for (char c : text) {
    const bool lineBreak = c == '\n' || c == '\r';
    if (lineBreak && !inBreak) folded += kFoldedLineBreak;
    if (!lineBreak) folded += c;
    inBreak = lineBreak;
  }
  return folded;
}

}  // namespace

Result<std::string> LinuxDesktop::updateChoice(std::string_view message, std::string_view extraLabel,
                                               std::string_view defaultLabel) const {
  if (!haveDisplay()) {
    return Error(substitute(kNoDisplayMessage, "title"_arg = kDialogTitle, "question"_arg = onOneLine(message)));
  }
  if (isExecutable(tools_.zenity)) return zenityChoice(tools_.zenity, message, extraLabel, defaultLabel);
  if (isExecutable(tools_.kdialog)) return kdialogChoice(tools_.kdialog, message, extraLabel, defaultLabel);
  return Error(substitute(kNoDialogToolMessage, "zenity"_arg = tools_.zenity, "kdialog"_arg = tools_.kdialog),
               std::make_error_code(std::errc::no_such_file_or_directory));
}

void LinuxDesktop::showFailureAlert(std::string_view message) const {
  if (isExecutable(tools_.zenity)) {
    zenityAlert(tools_.zenity, message);
  } else if (isExecutable(tools_.kdialog)) {
    kdialogAlert(tools_.kdialog, message);
  }
}

std::unique_ptr<WaitWindow> LinuxDesktop::showWaitWindow(std::string_view message) const {
  if (!haveDisplay()) return nullptr;
  if (isExecutable(tools_.zenity)) return zenityWaitWindow(tools_.zenity, message);
  if (isExecutable(tools_.kdialog)) return kdialogWaitWindow(tools_.kdialog, message);
  return nullptr;
}

Result<platform::PatientEnd> LinuxDesktop::open(const std::string& target, bool asBrowser,
                                                std::chrono::milliseconds patience, const PageShown& pageShown) const {
  const std::vector<std::string> environment = utf8ToolEnvironment();
  if (kdeSessionWithoutItsOpeners()) {
    std::vector<std::vector<std::string>> tries;
    if (isExecutable(tools_.gio)) tries.push_back({tools_.gio, "open", target});
    if (asBrowser) {
      for (auto& command : browserCommands(target)) tries.push_back(std::move(command));
    }
    for (const auto& argv : tries) {
      if (auto run = platform::runWithPatience(argv, patience, environment, pageShown)) return run;
    }
  }
  return platform::runWithPatience({tools_.xdgOpen, target}, patience, environment, pageShown);
}

Status LinuxDesktop::openURL(std::string_view url, const PageShown& pageShown) const {
  if (!haveDisplay()) {
    // No graphical session (a server or a terminal over ssh): there is no browser to open,
    // so say plainly where the studio is.
    const std::string line = substitute(kNoBrowserLine, "product"_arg = kKoreanProductName, "url"_arg = url);
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0)
      return Error::fromErrno(errno, "write standard output");
    return {};
  }
  const bool watched = static_cast<bool>(pageShown);
  const auto opened = open(std::string(url), true, watched ? pageWait_ : kOpenerPatience, pageShown);
  // The opener's failure in words the user can act on, with its own error kept for the log.
  if (!opened) {
    return Error(substitute(kBrowserFailedMessage, "url"_arg = url, "reason"_arg = opened.error().message),
                 opened.error().cause);
  }
  if (watched && *opened == platform::PatientEnd::stillRunning) {
    return Error(substitute(kPageNotShownMessage, "url"_arg = url));
  }
  return {};
}

Status LinuxDesktop::revealItem(std::string_view bundlePath) const {
  const std::string folder = directoryOf(bundlePath);
  const auto opened = open(folder, false, kFolderOpenerPatience, {});
  if (opened) return {};
  return Error(substitute(kFolderFailedMessage, "folder"_arg = folder, "reason"_arg = opened.error().message),
               opened.error().cause);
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

std::string_view LinuxDesktop::replacementAdvice() const { return kReplacementAdvice; }

}  // namespace tamsok::desktop
