// Windows: the dialogs through Windows' own task dialog (comctl32 6, which the executable's
// manifest asks for) and message box, the browser and Explorer through the shell
// (ShellExecuteExW). Every text crosses to Windows as UTF-16 (platform/wide_text.hpp).
// Built for Windows only; its decisions are in windows_rules.hpp, built everywhere.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/desktop.hpp"

namespace tamsok::desktop {

class WindowsDesktop final : public Desktop {
 public:
  // The buttons in Windows' order (choiceButtons: the default label first, "취소" last),
  // Return on the default; Escape, Alt+F4 and the window's × answer "취소". An error carries
  // the task dialog's failure.
  [[nodiscard]] Result<std::string> updateChoice(std::string_view message, std::string_view extraLabel,
                                                 std::string_view defaultLabel) const override;
  // A message box with the error icon, titled kProductName.
  void showFailureAlert(std::string_view message) const override;
  // A task dialog with a marquee bar and "취소", run by a thread of its own so that the
  // caller goes on waiting; its text can change, and it closes when the object goes.
  // Nothing when the dialog cannot be shown.
  [[nodiscard]] std::unique_ptr<WaitWindow> showWaitWindow(std::string_view message) const override;
  // The shell hands the address to the default browser and reports whether it could, so
  // the page is never waited for. A failure is told in Korean with the address.
  [[nodiscard]] Status openURL(std::string_view url, const PageShown& pageShown) const override;
  // Explorer, started by the shell with /select,"<path>" and not waited for; a failure is
  // told in Korean with the folder.
  [[nodiscard]] Status revealItem(std::string_view bundlePath) const override;
  // %LOCALAPPDATA%\Programs\Tamso-K, then %ProgramFiles%\Tamso-K (windowsInstallFolders).
  // Windows keeps both in its own variables, so `home` is not read.
  [[nodiscard]] std::vector<std::string> installFolders(const char* home) const override;
  // Running the new installer, or replacing the installed folder.
  [[nodiscard]] std::string_view replacementAdvice() const override;
};

}  // namespace tamsok::desktop
