// What the Linux desktop tools are run with and where they are found: the display, a UTF-8
// locale, the session's own opener, the BROWSER variable, and a tool's failure in words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tamsok::desktop {

// Whether DISPLAY or WAYLAND_DISPLAY names a display (it may still be unreachable).
bool haveDisplay();

// The environment changes that run a desktop tool in a UTF-8 locale: none when the locale
// the user's settings make (LC_ALL, else each category's variable, else LANG) loads in every
// category with UTF-8 characters, else "LC_ALL=C.UTF-8" (a locale Debian's libc-bin ships). This
// program's texts are UTF-8 whatever the user's locale, and a tool in another locale, or in
// one this system lacks, refuses them as arguments.
std::vector<std::string> utf8ToolEnvironment();

// Whether path names a regular file we may execute.
bool isExecutable(const std::string& path);

// The first executable file called name in the folders of PATH, or "" when there is none.
std::string findOnPath(std::string_view name);

// A KDE session (XDG_CURRENT_DESKTOP is "KDE", or it is empty and KDE_FULL_SESSION is set)
// with none of kde-open5, kde-open and kfmclient on PATH. xdg-open then hands the address
// to a tool that does not exist and still reports success, so it cannot be trusted there.
bool kdeSessionWithoutItsOpeners();

// The commands that the BROWSER variable names for url, in order: its entries are separated
// by ":" and their words by spaces; "%s" in a word stands for the address, and an entry
// without one gets it as a last argument. A program named without a folder is looked for on
// PATH; one not found there is left out.
std::vector<std::vector<std::string>> browserCommands(std::string_view url);

// A tool that ended with a status that answers nothing: "exit status N", then what it wrote
// to its standard error, on one line: its line breaks and tabs as one space, any other
// control byte and any byte that is not UTF-8 as "\xNN" (platform::readableText).
Error toolFailure(int exitStatus, std::string_view errorOutput);

}  // namespace tamsok::desktop
