// The Linux desktop through zenity and xdg-open.
#include "platform/desktop_linux.hpp"

#include <cstdlib>

#include "base/paths.hpp"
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
  (void)runAndWait({zenity_, "--error", "--no-markup", "--title=Tamso-K", "--text=" + std::string(message)});
}

Status LinuxDesktop::openURL(std::string_view url) const { return runAndWait({xdgOpen_, std::string(url)}); }

Status LinuxDesktop::revealItem(std::string_view bundlePath) const {
  return runAndWait({xdgOpen_, directoryOf(bundlePath)});
}

}  // namespace tamsok::platform
