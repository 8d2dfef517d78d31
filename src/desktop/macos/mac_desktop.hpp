// macOS: the dialog and the alert through the scripting tool (osascript), the browser and
// Finder through open. The texts travel as arguments of the script's run handler and are
// never spliced into a script, so they need no quoting and arrive unchanged.
#pragma once

#include <memory>
#include <string>

#include "desktop/desktop.hpp"

namespace tamsok::desktop {

class MacDesktop final : public Desktop {
 public:
  MacDesktop(std::string osascriptPath, std::string openPath)
      : osascript_(std::move(osascriptPath)), open_(std::move(openPath)) {}

  [[nodiscard]] Result<std::string> updateChoice(std::string_view message, std::string_view extraLabel,
                                                 std::string_view defaultLabel) const override;
  void showFailureAlert(std::string_view message) const override;
  // A dialog with the message and only "취소", shown by osascript until the wait ends. It
  // keeps its first message: a dialog that osascript shows cannot change its text.
  [[nodiscard]] std::unique_ptr<WaitWindow> showWaitWindow(std::string_view message) const override;
  // open waits until the browser has the address and reports how that went, so the page
  // is never waited for.
  [[nodiscard]] Status openURL(std::string_view url, const PageShown& pageShown) const override;
  [[nodiscard]] Status revealItem(std::string_view bundlePath) const override;
  // "<home>/Applications" then "/Applications" when home is set and not empty, else
  // "/Applications" alone; not de-duplicated.
  [[nodiscard]] std::vector<std::string> installFolders(const char* home) const override;
  // Moving the download over the installed copy in Finder, which asks to replace it.
  [[nodiscard]] std::string_view replacementAdvice() const override;

 private:
  std::string osascript_;
  std::string open_;
};

}  // namespace tamsok::desktop
