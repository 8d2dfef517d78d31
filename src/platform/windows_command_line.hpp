// The command line of a Windows program, which receives one text and not an argument vector:
// each argument quoted so that the C runtime's and CommandLineToArgvW's reading gives the
// vector back unchanged. Pure text work, so that it is tested on every system.
#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"

namespace tamsok::platform {

// The command line that reads back as argv, UTF-8 as argv is. argv[0] is always quoted and
// read by a rule of its own (up to the next quote, backslashes as they are), so a program
// path that holds a quote cannot be written and is an error, as is an empty argv or an
// argument with a NUL, which would end the line.
Result<std::string> windowsCommandLine(const std::vector<std::string>& argv);

}  // namespace tamsok::platform
