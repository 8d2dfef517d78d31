// Linux: the same desktop through zenity (dialog and alert) and xdg-open (browser and file
// manager). Callers see the macOS button protocol: the pressed label, "취소" for Cancel,
// Escape or a closed window, an error otherwise.
#pragma once

#include <string>

#include "platform/desktop.hpp"

namespace tamsok::platform {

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
  [[nodiscard]] Status openURL(std::string_view url) const override;
  // Opens the folder that holds the bundle: a file manager has no common way to select
  // an item in it.
  [[nodiscard]] Status revealItem(std::string_view bundlePath) const override;

 private:
  std::string zenity_;
  std::string xdgOpen_;
};

}  // namespace tamsok::platform
