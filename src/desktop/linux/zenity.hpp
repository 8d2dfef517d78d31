// The dialog, the alert and the wait window through zenity. Every button and Escape end
// zenity with an exit status of its own, set through its environment; none of them is a
// status zenity's own failures give (1 for a display it cannot open, 255 for arguments it
// refuses), so a failure is never read as an answer.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "desktop/desktop.hpp"

namespace tamsok::desktop {

inline constexpr int kZenityOkStatus = 0;
// The button in zenity's Cancel place.
inline constexpr int kZenityCancelPlaceStatus = 8;
inline constexpr int kZenityExtraStatus = 9;
// Escape and a window closed through its window manager.
inline constexpr int kZenityEscapeStatus = 10;

// Asks with the buttons "취소", the extra label (when not empty) and the default label, left
// to right; the pressed label, "취소" for Escape, or an error with zenity's own message.
Result<std::string> zenityChoice(const std::string& zenity, std::string_view message, std::string_view extraLabel,
                                 std::string_view defaultLabel);

void zenityAlert(const std::string& zenity, std::string_view message);

// A pulsating progress window with a button "취소"; nothing when zenity cannot be started.
// Its message changes through the line below, written to zenity's standard input.
std::unique_ptr<WaitWindow> zenityWaitWindow(const std::string& zenity, std::string_view message);

// The message as a progress window's text, which zenity reads C escapes in (g_strcompress),
// even with --no-markup: each backslash doubled, line breaks as "\n" and "\r".
std::string zenityProgressText(std::string_view message);

// The line that makes a progress window show the message in place of its text: "#", the
// message as above, and a line feed.
std::string zenityProgressLine(std::string_view message);

}  // namespace tamsok::desktop
