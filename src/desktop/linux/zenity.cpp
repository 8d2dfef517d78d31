#include "desktop/linux/zenity.hpp"

#include <optional>
#include <vector>

#include "base/product.hpp"
#include "desktop/linux/session.hpp"
#include "platform/process.hpp"
#include "platform/readable_text.hpp"
#include "platform/running_program.hpp"

namespace tamsok::desktop {
namespace {

// Every status zenity reads from its environment is set here, so that a value the user
// happens to export cannot change what a status means; the locale is made UTF-8 as well.
std::vector<std::string> zenityEnvironment() {
  std::vector<std::string> changes = {
      "ZENITY_OK=" + std::to_string(kZenityOkStatus),
      "ZENITY_CANCEL=" + std::to_string(kZenityCancelPlaceStatus),
      "ZENITY_EXTRA=" + std::to_string(kZenityExtraStatus),
      "ZENITY_ESC=" + std::to_string(kZenityEscapeStatus),
      "ZENITY_TIMEOUT=5",
      "ZENITY_ERROR=255",
  };
  for (auto& change : utf8ToolEnvironment()) changes.push_back(std::move(change));
  return changes;
}

class ZenityWaitWindow final : public WaitWindow {
 public:
  explicit ZenityWaitWindow(platform::RunningProgram program) : program_(std::move(program)) {}

  // Only Cancel and a closed window are the user's; any other end (a display it could not
  // open) leaves the wait to go on without the window.
  bool cancelled() override {
    const auto status = program_.ended();
    if (!status) return false;
    const std::optional<int> code = platform::exitCodeOf(*status);
    if (!code) return false;
    return *code == kZenityCancelPlaceStatus || *code == kZenityEscapeStatus;
  }

  // A window that has ended reads nothing more; the wait goes on without the new text.
  void changeMessage(std::string_view message) override {
    if (program_.ended()) return;
    (void)program_.writeInput(zenityProgressLine(message));
  }

 private:
  platform::RunningProgram program_;
};

}  // namespace

Result<std::string> zenityChoice(const std::string& zenity, std::string_view message, std::string_view extraLabel,
                                 std::string_view defaultLabel) {
  // --no-markup: the message is shown as it is, never read as Pango markup. Values are
  // attached with "=": a separate value that starts with a dash would be taken for an
  // option by the command-line parser.
  std::vector<std::string> argv = {zenity, "--question", "--no-markup", "--title=" + std::string(kDialogTitle),
                                   "--text=" + platform::readableText(message)};
  // zenity lays out extra buttons before its Cancel and OK places. For the order "취소",
  // extra, default, "취소" becomes the extra button and the extra label takes the Cancel
  // place.
  std::string_view cancelPlace = kCancelLabel;
  if (!extraLabel.empty()) {
    argv.push_back("--extra-button=" + std::string(kCancelLabel));
    cancelPlace = extraLabel;
  }
  argv.push_back("--cancel-label=" + std::string(cancelPlace));
  argv.push_back("--ok-label=" + std::string(defaultLabel));
  auto done = platform::runToCompletion(argv, zenityEnvironment());
  if (!done) return std::move(done).error();
  const int status = done->exitStatus;
  if (status == kZenityOkStatus) return std::string(defaultLabel);
  if (status == kZenityCancelPlaceStatus) return std::string(cancelPlace);
  if (status == kZenityEscapeStatus) return std::string(kCancelLabel);
  // The extra button prints its label; it is believed only with that button's status,
  // and only when it names the one extra button there is.
  const std::string_view printed = trimUnicodeSpace(done->output);
  if (status == kZenityExtraStatus && !extraLabel.empty() && (printed.empty() || printed == kCancelLabel))
    return std::string(kCancelLabel);
  return toolFailure(status, done->errorOutput);  // 5 is zenity's time-out, 1 and 255 its failures
}

void zenityAlert(const std::string& zenity, std::string_view message) {
  // Its one button is labelled here: in the C.UTF-8 the tools fall back to, zenity's own is
  // English.
  (void)platform::runAndWait({zenity, "--error", "--no-markup", "--title=" + std::string(kProductName),
                              "--text=" + platform::readableText(message), "--ok-label=" + std::string(kAlertOkLabel)},
                             zenityEnvironment());
}

std::unique_ptr<WaitWindow> zenityWaitWindow(const std::string& zenity, std::string_view message) {
  // --auto-close: should this program end without closing it, the window goes with the end
  // of its input. No --auto-kill: Cancel must never signal us. The OK button stays greyed
  // out for as long as the window shows (a pulsating window never reaches 100 %, and
  // closes itself when it would), and zenity has no way to leave it out, so its label
  // says what the window is doing instead of zenity's own English "OK".
  auto program = platform::RunningProgram::start(
      {zenity, "--progress", "--pulsate", "--auto-close", "--no-markup", "--title=" + std::string(kDialogTitle),
       "--text=" + zenityProgressText(message), "--cancel-label=" + std::string(kCancelLabel),
       "--ok-label=" + std::string(kWaitingLabel)},
      zenityEnvironment());
  if (!program) return nullptr;
  return std::make_unique<ZenityWaitWindow>(std::move(*program));
}

std::string zenityProgressText(std::string_view message) {
  // A line break must not reach zenity as it is in the line below, where it ends the line.
  std::string text;
  for (char c : platform::readableText(message)) {
    switch (c) {
      case '\\':
        text += "\\\\";
        break;
      case '\n':
        text += "\\n";
        break;
      case '\r':
        text += "\\r";
        break;
      default:
        text += c;
    }
  }
  return text;
}

std::string zenityProgressLine(std::string_view message) { return "#" + zenityProgressText(message) + "\n"; }

}  // namespace tamsok::desktop
