// Linux: the same desktop through zenity, or kdialog where zenity is missing (dialog, alert,
// wait window), and xdg-open (browser and file manager), each in a UTF-8 locale. Callers see
// the macOS button protocol: the pressed label, "취소" for Cancel, Escape or a closed
// window, an error otherwise.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/desktop.hpp"
#include "platform/process.hpp"

namespace tamsok::desktop {

// How long an opener's answer is waited for. xdg-open without a desktop environment it
// recognises runs the browser (or the file manager) in the foreground and returns only when
// that exits, so an opener still running may have done its part. The outcome must not turn
// on how quickly a busy machine lets an opener fail:
// - the browser's opener is waited for until it ends or the page has reached the studio
//   server, up to kPageWait; still running then with no page, it has failed;
// - where the page cannot be watched (a server that does not say), kOpenerPatience;
// - the file manager's, which no page confirms, kFolderOpenerPatience, well past the
//   seconds a failing xdg-open takes on a loaded machine.
inline constexpr auto kPageWait = std::chrono::seconds(15);
inline constexpr auto kOpenerPatience = std::chrono::milliseconds(1000);
inline constexpr auto kFolderOpenerPatience = std::chrono::seconds(5);

// The folder under an installation prefix's lib/ that holds the bundle (kBundleName):
// PREFIX/lib/tamso-k.
inline constexpr std::string_view kLinuxInstallDirName = "tamso-k";

// The tools, by absolute path.
struct LinuxDesktopTools {
  std::string zenity;
  std::string kdialog;  // used where zenity is missing
  std::string xdgOpen;
  std::string gio;  // opens in a KDE session that lacks its own opener
};

class LinuxDesktop final : public Desktop {
 public:
  explicit LinuxDesktop(LinuxDesktopTools tools, std::chrono::milliseconds pageWait = kPageWait)
      : tools_(std::move(tools)), pageWait_(pageWait) {}

  // Without DISPLAY or WAYLAND_DISPLAY this fails with a Korean message that names the
  // question nobody could see, instead of running a tool: a dialog nobody saw is no
  // cancel. Without zenity and kdialog it fails naming both.
  [[nodiscard]] Result<std::string> updateChoice(std::string_view message, std::string_view extraLabel,
                                                 std::string_view defaultLabel) const override;
  void showFailureAlert(std::string_view message) const override;
  // zenity's pulsating progress window, whose text can change; with kdialog a message box
  // with the one button "취소", which keeps its first text.
  [[nodiscard]] std::unique_ptr<WaitWindow> showWaitWindow(std::string_view message) const override;
  // A failure is told in Korean with the address, so the user can open it by hand; the
  // opener's own error follows in parentheses. In a KDE session without its own opener,
  // gio and then the BROWSER variable's commands are tried before xdg-open. An opener still
  // running after kPageWait without the page shown has failed too.
  [[nodiscard]] Status openURL(std::string_view url, const PageShown& pageShown) const override;
  // Opens the folder that holds the bundle: a file manager has no common way to select
  // an item in it. Failures as for openURL, with the folder; gio before xdg-open in a KDE
  // session without its own opener.
  [[nodiscard]] Status revealItem(std::string_view bundlePath) const override;
  // Where Linux installs put the bundle (lib/tamso-k under ~/.local, /usr/local and /usr)
  // and the Applications folders: ~/.local, ~/Applications, /usr/local, /usr, /Applications.
  [[nodiscard]] std::vector<std::string> installFolders(const char* home) const override;
  // Installing the new package, or replacing the bundle's folder.
  [[nodiscard]] std::string_view replacementAdvice() const override;

 private:
  // The first of gio, the browser commands and xdg-open that does not fail, as the session
  // allows, each waited for as platform::runWithPatience does.
  [[nodiscard]] Result<platform::PatientEnd> open(const std::string& target, bool asBrowser,
                                                  std::chrono::milliseconds patience, const PageShown& pageShown) const;

  LinuxDesktopTools tools_;
  std::chrono::milliseconds pageWait_;
};

}  // namespace tamsok::desktop
