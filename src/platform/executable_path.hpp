// The path by which the process was started, as the system recorded it at start (symbolic
// links are not resolved: the bundle layout is found from the path the user opened).
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tamsok::platform {

// Makes a recorded path absolute against the working directory at start: "./x" drops the
// "./" first when the recorded path is longer than two characters.
std::string absoluteExecutablePath(std::string_view recorded, std::string_view workingDirectory);

// The running executable's path; "cannot find executable path" when none was recorded.
// Call it early: a relative recorded path is joined with the current working directory.
Result<std::string> executablePath();

}  // namespace tamsok::platform
