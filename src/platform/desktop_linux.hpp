// Linux: the same desktop through zenity (dialog and alert) and xdg-open (browser and file
// manager). Callers see the macOS button protocol: the pressed label, "취소" for Cancel,
// Escape or a closed window, an error otherwise.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/desktop.hpp"

namespace tamsok::platform {

// How long the opener's answer is waited for. xdg-open without a desktop environment it
// recognises runs the browser in the foreground and returns only when the browser exits;
// one still running after this has done its part and is left to run on its own.
inline constexpr auto kOpenerPatience = std::chrono::milliseconds(1000);

// The exit status zenity is told to give for the button in its Cancel place, so that a
// press on it is told apart from Escape and a closed window (which give 1).
inline constexpr int kZenityCancelPlaceStatus = 8;

// The folder under an installation prefix's lib/ that holds the bundle
// (PREFIX/lib/tamso-k/Tamso-K.app).
inline constexpr std::string_view kLinuxInstallDirName = "tamso-k";

class LinuxDesktop final : public Desktop {
 public:
  LinuxDesktop(std::string zenityPath, std::string xdgOpenPath)
      : zenity_(std::move(zenityPath)), xdgOpen_(std::move(xdgOpenPath)) {}

  // zenity answers a closed or cancelled window and a display it cannot open alike (exit
  // status 1, no output), so without DISPLAY or WAYLAND_DISPLAY this fails with
  // "cannot open display" instead of running zenity: a dialog nobody saw is no cancel.
  [[nodiscard]] Result<std::string> updateChoice(std::string_view message, std::string_view extraLabel,
                                                 std::string_view defaultLabel) const override;
  void showFailureAlert(std::string_view message) const override;
  // A failure is told in Korean with the address, so the user can open it by hand; the
  // opener's own error follows in parentheses.
  [[nodiscard]] Status openURL(std::string_view url) const override;
  // Opens the folder that holds the bundle: a file manager has no common way to select
  // an item in it. Failures as for openURL, with the folder.
  [[nodiscard]] Status revealItem(std::string_view bundlePath) const override;
  // Where Linux installs put the bundle (lib/tamso-k under ~/.local, /usr/local and /usr)
  // and the Applications folders: ~/.local, ~/Applications, /usr/local, /usr, /Applications.
  [[nodiscard]] std::vector<std::string> installFolders(const char* home) const override;
  // Installing the new package, or replacing the bundle's folder.
  [[nodiscard]] std::string_view replacementAdvice() const override;

 private:
  std::string zenity_;
  std::string xdgOpen_;
};

}  // namespace tamsok::platform
