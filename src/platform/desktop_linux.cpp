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

}  // namespace

Result<std::string> LinuxDesktop::updateChoice(std::string_view message, std::string_view extraLabel,
                                               std::string_view defaultLabel) const {
  if (!haveDisplay()) return Error("cannot open display");
  // --no-markup: the message is shown as it is, never read as Pango markup. Values are
  // attached with "=": a separate value that starts with a dash would be taken for an
  // option by the command-line parser.
  std::vector<std::string> argv = {zenity_,
                                   "--question",
                                   "--no-markup",
                                   "--title=탐소크 업데이트",
                                   "--text=" + std::string(message),
                                   "--cancel-label=" + std::string(kCancelLabel),
                                   "--ok-label=" + std::string(defaultLabel)};
  if (!extraLabel.empty()) argv.push_back("--extra-button=" + std::string(extraLabel));
  auto done = runToCompletion(argv);
  if (!done) return std::move(done).error();
  switch (done->exitStatus) {
    case 0:
      return std::string(defaultLabel);
    case 1: {
      // The extra button prints its label; Cancel, Escape and closing the window print
      // nothing.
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
  return runAndWait({xdgOpen_, std::string(url)});
}

Status LinuxDesktop::revealItem(std::string_view bundlePath) const {
  return runAndWait({xdgOpen_, directoryOf(bundlePath)});
}

}  // namespace tamsok::platform
