// The fixture the desktop tests share: recording stand-ins for every tool the desktops run,
// and one desktop of each kind built on them.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "desktop/desktop.hpp"
#include "desktop/linux/linux_desktop.hpp"
#include "desktop/macos/mac_desktop.hpp"
#include "support/environment.hpp"
#include "support/files.hpp"
#include "support/recording_tool.hpp"
#include "support/temp_dir.hpp"

namespace tamsok::desktop {

inline constexpr auto kComplains = test_support::RecordingTool::Stderr::complains;

inline std::string joinLines(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (auto line : lines) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

// The wait window's script (shared by the cross-desktop wait window tests).
inline const std::string kWaitScript = joinLines({
    "on run argv",
    "activate",
    "try",
    "  display dialog (item 1 of argv) with title \"탐소크 업데이트\" buttons {\"취소\"} cancel button \"취소\"",
    "on error number -128",
    "  return \"취소\"",
    "end try",
    "end run",
});

// A message with everything a tool might read as markup, quoting or an escape.
inline const std::string kAwkward = "He said \"no\"\\ 'twice'\n\n-- $(id) `id` <b>bold</b> &amp; %s";

// Whether the process has ended: gone, or a zombie not yet collected.
inline bool ended(pid_t pid) {
  const std::string stat = test_support::readFile("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || stat.compare(close, 3, ") Z") == 0;
}

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("DISPLAY", ":7");  // zenity itself is a fake; any display will do
    env_.unset("WAYLAND_DISPLAY");
  }

  test_support::ScopedEnvironment env_;
  test_support::TempDir temp_{"desktop"};
  std::filesystem::path dir_ = temp_.path();
  test_support::RecordingTool osascript_{dir_, "osascript", kComplains};
  test_support::RecordingTool open_{dir_, "open", kComplains};
  test_support::RecordingTool zenity_{dir_, "zenity", kComplains};
  test_support::RecordingTool xdgOpen_{dir_, "xdg-open", kComplains};
  test_support::RecordingTool kdialog_{dir_, "kdialog", kComplains};
  MacDesktop mac_{osascript_.path(), open_.path()};
  LinuxDesktop linux_{{zenity_.path(), (dir_ / "no-kdialog").string(), xdgOpen_.path(), (dir_ / "no-gio").string()}};
  // A desktop without zenity, as KDE's.
  LinuxDesktop kde_{{(dir_ / "no-zenity").string(), kdialog_.path(), xdgOpen_.path(), (dir_ / "no-gio").string()}};

  // The three ways a dialog is shown: osascript, zenity, and kdialog where zenity is missing.
  enum class Kind { mac, zenity, kdialog };
  [[nodiscard]] const test_support::RecordingTool& toolOf(Kind kind) const {
    return kind == Kind::mac ? osascript_ : kind == Kind::zenity ? zenity_ : kdialog_;
  }
  [[nodiscard]] const Desktop& desktopOf(Kind kind) const {
    return kind == Kind::mac ? static_cast<const Desktop&>(mac_) : kind == Kind::zenity ? linux_ : kde_;
  }
};

}  // namespace tamsok::desktop
