// The desktop: the choice dialog, the failure alert, the wait window, opening a URL in the
// browser and revealing an installed bundle. One implementation per desktop, each in its
// own folder (macos/, linux/); the build makes the one it was configured for the program's
// own (systemDesktop).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tamsok::desktop {

// The label of the dialog's cancel button. Cancel, Escape and a closed window all read
// as this label.
inline constexpr std::string_view kCancelLabel = "취소";
// The label of the failure alert's one button, where the desktop's tool lets it be set.
inline constexpr std::string_view kAlertOkLabel = "확인";
// The label of a wait window's button that cannot be pressed while the wait lasts, where
// the window's tool has such a button (zenity's greyed-out OK).
inline constexpr std::string_view kWaitingLabel = "기다리는 중";

// Asked while the browser opens: whether the page has arrived there.
using PageShown = std::function<bool()>;

// A window that shows the program is waiting, for as long as the object lives.
class WaitWindow {
 public:
  virtual ~WaitWindow() = default;
  // Whether the user has cancelled the wait (its Cancel button, or closing the window).
  // Never blocks.
  [[nodiscard]] virtual bool cancelled() = 0;
  // Shows this message in place of the one the window opened with, without blocking. A
  // window that cannot change its text keeps the one it has.
  virtual void changeMessage(std::string_view /*message*/) {}
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Shows a modal dialog titled kDialogTitle with the buttons "취소", the extra label
  // (only when it is not empty) and the default label, left to right, and blocks until
  // the user answers. Returns the pressed button's label; an error when the dialog could
  // not be shown or its tool failed ("exit status N", "signal: NAME", a start failure).
  [[nodiscard]] virtual Result<std::string> updateChoice(std::string_view message, std::string_view extraLabel,
                                                         std::string_view defaultLabel) const = 0;

  // Shows a critical alert titled kProductName and waits until it is dismissed. Whether the
  // alert could be shown at all is of no consequence to the caller.
  virtual void showFailureAlert(std::string_view message) const = 0;

  // Shows a window titled kDialogTitle with the message and a button "취소" while the
  // caller waits; nothing when this desktop has none or it cannot be shown, and the wait
  // goes on without it.
  [[nodiscard]] virtual std::unique_ptr<WaitWindow> showWaitWindow(std::string_view /*message*/) const {
    return nullptr;
  }

  // Opens the URL in the user's default browser. `pageShown`, when given, tells whether the
  // page has reached the browser since the call began: a desktop whose opener cannot say
  // that it showed the page waits for it (briefly, and with nothing on screen) and fails
  // when it does not come; one whose opener reports the outcome never asks.
  [[nodiscard]] virtual Status openURL(std::string_view url, const PageShown& pageShown) const = 0;

  // Shows the bundle to the user in the file manager.
  [[nodiscard]] virtual Status revealItem(std::string_view bundlePath) const = 0;

  // The folders in which this desktop's users install the application, searched in this
  // order for an older copy; home is the value of HOME (null when unset).
  [[nodiscard]] virtual std::vector<std::string> installFolders(const char* home) const = 0;

  // How a user of this desktop replaces the installed copy with the downloaded one: one
  // sentence of the update guidance.
  [[nodiscard]] virtual std::string_view replacementAdvice() const = 0;
};

// The desktop this program was built for, with its tools at their compiled-in paths.
const Desktop& systemDesktop();

// The text without leading and trailing Unicode white space (ASCII tab, line feed,
// vertical tab, form feed, carriage return and space; U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000). Bytes that are not valid UTF-8
// count as text.
std::string_view trimUnicodeSpace(std::string_view text);

}  // namespace tamsok::desktop
