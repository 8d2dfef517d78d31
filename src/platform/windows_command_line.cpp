#include "platform/windows_command_line.hpp"

#include <cstddef>
#include <string_view>

namespace tamsok::platform {
namespace {

// An argument left bare must not split or hold a quote; the reader also splits at line
// breaks and vertical tabs in some runtimes, so those are quoted too.
bool needsQuotes(std::string_view argument) {
  return argument.empty() || argument.find_first_of(" \t\n\v\"") != std::string_view::npos;
}

// Inside quotes, backslashes are literal unless a quote follows them: then each one is
// doubled and the quote escaped. The closing quote counts as such a quote, so the run
// before it is doubled too.
void appendQuoted(std::string& line, std::string_view argument) {
  line.push_back('"');
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      line.append(backslashes * 2 + 1, '\\');
    } else {
      line.append(backslashes, '\\');
    }
    backslashes = 0;
    line.push_back(c);
  }
  line.append(backslashes * 2, '\\');
  line.push_back('"');
}

}  // namespace

Result<std::string> windowsCommandLine(const std::vector<std::string>& argv) {
  if (argv.empty() || argv.front().empty()) return Error("no program to run");
  for (const auto& argument : argv) {
    if (argument.find('\0') != std::string::npos) return Error("an argument holds a NUL character");
  }
  if (argv.front().find('"') != std::string::npos)
    return Error(argv.front() + ": a quote cannot be part of a program path");
  std::string line = "\"" + argv.front() + "\"";
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string_view argument = argv[i];
    line.push_back(' ');
    if (needsQuotes(argument)) {
      appendQuoted(line, argument);
    } else {
      line.append(argument);
    }
  }
  return line;
}

}  // namespace tamsok::platform
