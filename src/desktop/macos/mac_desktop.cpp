#include "desktop/macos/mac_desktop.hpp"

#include <optional>
#include <string>

#include "base/paths.hpp"
#include "base/product.hpp"
#include "base/substitute.hpp"
#include "platform/process.hpp"
#include "platform/running_program.hpp"

namespace tamsok::desktop {
namespace {

// Every text the macOS desktop shows: the scripts' own words (their titles come from
// product.hpp; a script is program text, joined round its title as it is compiled) and the
// update guidance's advice.
//
// Each script first activates osascript itself. This program never becomes the active
// application, and from macOS 14 one the user did not activate cannot bring itself forward,
// so a dialog of its child would open behind the front window. `activate` without a target
// goes to osascript's own process: no Apple event to another application, no consent asked.
// It sits inside the run handler: a script with one may have no statement outside it.

// The product name as the title, the message as the text, the standard single button.
constexpr std::string_view kAlertScriptHead = "on run argv\nactivate\ndisplay alert \"";
constexpr std::string_view kAlertScriptTail = "\" message (item 1 of argv) as critical\nend run";
constexpr std::string_view kAlertScript = Concatenated<kAlertScriptHead, kProductName, kAlertScriptTail>::kValue;
static_assert(kAlertScript.size() == 89);

// argv: the message, the extra label ("" for none), the default label. The user's cancel
// (error -128, raised by the cancel button and by Escape) becomes the answer "취소"; any
// other error ends osascript with a non-zero status.
constexpr std::string_view kChoiceScriptHead =
    "on run argv\n"
    "activate\n"
    "try\n"
    "  set optionsList to {\"취소\"}\n"
    "  if (item 2 of argv) is not \"\" then set end of optionsList to (item 2 of argv)\n"
    "  set end of optionsList to (item 3 of argv)\n"
    "  set choice to display dialog (item 1 of argv) with title \"";
constexpr std::string_view kChoiceScriptTail =
    "\" buttons optionsList default button (item 3 of argv) cancel button \"취소\"\n"
    "  return button returned of choice\n"
    "on error number -128\n"
    "  return \"취소\"\n"
    "end try\n"
    "end run";
constexpr std::string_view kChoiceScript = Concatenated<kChoiceScriptHead, kDialogTitle, kChoiceScriptTail>::kValue;
static_assert(kChoiceScript.size() == 430);

// The window shown while an older server leaves: the message, the dialog's title and only
// "취소", the cancel button, which Escape presses too. The user's cancel (error -128) is the
// only way the dialog ends by itself, and becomes the result "취소"; any other error (no
// window server to show it on) ends osascript with a non-zero status. The program ends
// osascript, and with it the window, when the wait is over.
constexpr std::string_view kWaitScriptHead =
    "on run argv\n"
    "activate\n"
    "try\n"
    "  display dialog (item 1 of argv) with title \"";
constexpr std::string_view kWaitScriptTail =
    "\" buttons {\"취소\"} cancel button \"취소\"\n"
    "on error number -128\n"
    "  return \"취소\"\n"
    "end try\n"
    "end run";
constexpr std::string_view kWaitScript = Concatenated<kWaitScriptHead, kDialogTitle, kWaitScriptTail>::kValue;

// The update guidance's advice: replace the installed copy in Finder.
constexpr std::string_view kReplacementAdvice =
    "Finder에서 아래 위치에 다운로드한 {bundle}을 옮기고 ‘대치’를 선택한 뒤 다시 여세요.";

class MacWaitWindow final : public WaitWindow {
 public:
  explicit MacWaitWindow(platform::RunningProgram program) : program_(std::move(program)) {}

  // Only the user's cancel, which the script prints as "취소", is the user's; any other end
  // leaves the wait to go on without the window.
  bool cancelled() override {
    if (!cancelled_) {
      const auto status = program_.ended();
      if (!status) return false;
      cancelled_ = platform::exitCodeOf(*status) == 0 && trimUnicodeSpace(program_.output()) == kCancelLabel;
    }
    return *cancelled_;
  }

 private:
  platform::RunningProgram program_;
  std::optional<bool> cancelled_;  // known once osascript has ended
};

}  // namespace

Result<std::string> MacDesktop::updateChoice(std::string_view message, std::string_view extraLabel,
                                             std::string_view defaultLabel) const {
  // The extra label goes along even when empty, so the script always gets three items.
  auto out = platform::runCapturingOutput({osascript_, "-e", std::string(kChoiceScript), std::string(message),
                                           std::string(extraLabel), std::string(defaultLabel)});
  if (!out) return std::move(out).error();
  return std::string(trimUnicodeSpace(*out));
}

void MacDesktop::showFailureAlert(std::string_view message) const {
  (void)platform::runAndWait({osascript_, "-e", std::string(kAlertScript), std::string(message)});
}

std::unique_ptr<WaitWindow> MacDesktop::showWaitWindow(std::string_view message) const {
  auto program = platform::RunningProgram::start({osascript_, "-e", std::string(kWaitScript), std::string(message)}, {},
                                                 platform::RunningProgram::Output::kept);
  if (!program) return nullptr;
  return std::make_unique<MacWaitWindow>(std::move(*program));
}

Status MacDesktop::openURL(std::string_view url, const PageShown& /*pageShown*/) const {
  return platform::runAndWait({open_, std::string(url)});
}

Status MacDesktop::revealItem(std::string_view bundlePath) const {
  return platform::runAndWait({open_, "-R", std::string(bundlePath)});
}

std::vector<std::string> MacDesktop::installFolders(const char* home) const {
  if (home == nullptr || *home == '\0') return {"/Applications"};
  return {joinPath({home, "Applications"}), "/Applications"};
}

std::string_view MacDesktop::replacementAdvice() const {
  static const std::string advice = substitute(kReplacementAdvice, "bundle"_arg = kBundleName);
  return advice;
}

}  // namespace tamsok::desktop
