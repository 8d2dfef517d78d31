// What the Windows desktop decides without asking Windows: the choice dialog's buttons and
// their order, Explorer's parameters for showing an item, where installs go, and its texts.
// Kept apart from the Win32 calls (windows_desktop.cpp) so that every system tests them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tamsok::desktop {

// The id Windows gives the cancel button (IDCANCEL in <winuser.h>): a task dialog answers
// Escape, Alt+F4 and the window's × with it, so the "취소" button carries it too and all
// four read alike.
inline constexpr int kCancelButtonId = 2;
// The first id of the dialog's own buttons, clear of Windows' common ones (IDOK..IDCONTINUE).
inline constexpr int kFirstChoiceButtonId = 100;

struct TaskButton {
  int id = 0;
  std::string label;
  bool operator==(const TaskButton&) const = default;
};

struct ChoiceButtons {
  std::vector<TaskButton> buttons;  // left to right
  int defaultId = 0;                // the button Return presses
};

// The choice dialog's buttons in the order of Windows' own dialogs: the chosen action (the
// default label) first, the extra label next when it is not empty, "취소" last.
ChoiceButtons choiceButtons(std::string_view extraLabel, std::string_view defaultLabel);

// The label of the button with this id, as the dialog reported it; an error for an id that
// is none of them.
Result<std::string> pressedLabel(const ChoiceButtons& choice, int id);

// Explorer's parameters that open the folder holding the item with the item selected:
// /select,"<path>". Explorer reads its command line itself, not by the C runtime's rules:
// the path goes inside one pair of quotes as it is, with no escapes, which is why a path
// that holds a quote (or anything else no Windows path may hold) is refused rather than
// escaped. Forward slashes become backslashes, and trailing separators go, so that no
// backslash stands before the closing quote. Only an absolute path (a drive's, or a UNC
// path) is taken: Explorer would read a relative one against a folder of its own.
Result<std::string> explorerSelectParameters(std::string_view path);

// The folders that Windows installs of the program go into, user first: the per-user
// install under %LOCALAPPDATA%\Programs, then the machine's under %ProgramFiles%. A
// variable that is unset, empty or not an absolute path gives no folder.
std::vector<std::string> windowsInstallFolders(const char* localAppData, const char* programFiles);

// The update guidance's advice: run the new installer or replace the installed folder.
std::string_view windowsReplacementAdvice();

// What the user is told when the browser or Explorer cannot be opened: what to open by
// hand, then Windows' own reason.
std::string browserFailedMessage(std::string_view url, std::string_view reason);
std::string folderFailedMessage(std::string_view folder, std::string_view reason);

}  // namespace tamsok::desktop
