// A Windows child's environment: ours with the caller's changes, in the order Windows keeps
// a block in. Pure text work, so that it is tested on every system.
#pragma once

#include <string>
#include <vector>

namespace tamsok::platform {

// The entries ("NAME=value", UTF-8) of `current` with each change of `changes` in place of
// the entry of that name, or added. Windows' names ignore case, so "Path=x" replaces "PATH";
// a name may begin with "=" (the per-drive folders, "=C:=C:\\work"), whose own "=" is no
// separator. The result is sorted by name without regard to case, code unit by code unit and
// not by any locale, as CreateProcessW expects a block to be.
std::vector<std::string> changedWindowsEnvironment(std::vector<std::string> current,
                                                   const std::vector<std::string>& changes);

}  // namespace tamsok::platform
