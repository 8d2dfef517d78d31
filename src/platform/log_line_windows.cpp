// Windows: a GUI executable starts without standard error. The line goes where standard
// error was redirected (a file or a pipe), else to the console of the program that started
// us, when there is one; otherwise nowhere, as nothing else would ever show it.
#include <windows.h>

#include <ctime>

#include "platform/log_line.hpp"
#include "platform/wide_text.hpp"

namespace tamsok::platform {
namespace {

// A console takes UTF-16 through WriteConsoleW; bytes written to it would be read in its
// code page, which is seldom UTF-8.
void writeToConsole(HANDLE console, const std::string& line) {
  const std::wstring wide = widened(line);
  DWORD written = 0;
  ::WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

// The console of the program that started us (a command prompt), attached on the first line
// and kept for the next ones; nothing when it has none (the desktop started us, or we run
// detached).
HANDLE parentConsole() {
  static const HANDLE console = [] {
    // Denied: a console is attached already, ours to write to as well.
    if (!::AttachConsole(ATTACH_PARENT_PROCESS) && ::GetLastError() != ERROR_ACCESS_DENIED) return HANDLE{nullptr};
    const HANDLE output = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    return output == INVALID_HANDLE_VALUE ? HANDLE{nullptr} : output;
  }();
  return console;
}

}  // namespace

void logLine(std::string_view message) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_s(&local, &now);
  const std::string line = formatLogLine(local, message);

  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (error != nullptr && error != INVALID_HANDLE_VALUE) {
    DWORD mode = 0;
    if (::GetConsoleMode(error, &mode)) {
      writeToConsole(error, line);
      return;
    }
    // A file, a pipe or the null device: the bytes as they are, in one write, which keeps
    // lines from concurrent connections whole.
    if (::GetFileType(error) != FILE_TYPE_UNKNOWN) {
      DWORD written = 0;
      ::WriteFile(error, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
      return;
    }
  }
  if (const HANDLE console = parentConsole(); console != nullptr) writeToConsole(console, line);
}

}  // namespace tamsok::platform
