// The dialog, the alert and the wait window through kdialog, for desktops without zenity
// (KDE installs kdialog, not zenity). The same buttons and meanings as with zenity: the
// default label is kdialog's Yes (its default), the extra label its No, "취소" its Cancel,
// which Escape presses too.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "desktop/desktop.hpp"

namespace tamsok::desktop {

Result<std::string> kdialogChoice(const std::string& kdialog, std::string_view message, std::string_view extraLabel,
                                  std::string_view defaultLabel);

void kdialogAlert(const std::string& kdialog, std::string_view message);

// A message box whose one button is "취소", shown until the object goes; nothing when
// kdialog cannot be started. It keeps its first message: a message box cannot change it.
std::unique_ptr<WaitWindow> kdialogWaitWindow(const std::string& kdialog, std::string_view message);

// The text as Qt rich text that shows every character as it is: kdialog would otherwise
// guess whether a text that holds "<" is markup, rich text folds a run of spaces into one,
// and kdialog reads a backslash before "n" or another backslash as an escape.
std::string kdialogText(std::string_view message);

}  // namespace tamsok::desktop
