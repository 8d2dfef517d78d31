// The child the Windows process tests start: each first argument a behaviour the tests look
// at from outside (what arrived, what it was given as streams, how it ends), so that no test
// depends on cmd.exe's own quoting and redirection rules.
#include <windows.h>

#include <shellapi.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/log_line.hpp"
#include "platform/process.hpp"
#include "platform/wide_text.hpp"

namespace {

using tamsok::platform::narrowed;
using tamsok::platform::widened;

// Our arguments as CommandLineToArgvW reads our command line, UTF-8.
std::vector<std::string> arguments() {
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(narrowed(wide[i]));
  ::LocalFree(wide);
  return args;
}

bool writeAll(HANDLE to, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(to, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

// What one of our standard streams is: "null" for the null device (a character device that
// is no console), "console", "pipe", "file" or "none".
std::string kindOf(DWORD which) {
  const HANDLE stream = ::GetStdHandle(which);
  if (stream == nullptr || stream == INVALID_HANDLE_VALUE) return "none";
  DWORD mode = 0;
  switch (::GetFileType(stream)) {
    case FILE_TYPE_CHAR:
      return ::GetConsoleMode(stream, &mode) ? "console" : "null";
    case FILE_TYPE_PIPE:
      return "pipe";
    case FILE_TYPE_DISK:
      return "file";
    default:
      return "unknown";
  }
}

std::string streamKinds() {
  return kindOf(STD_INPUT_HANDLE) + " " + kindOf(STD_OUTPUT_HANDLE) + " " + kindOf(STD_ERROR_HANDLE);
}

// Written beside and moved into place, so that a test never reads it half-written.
bool report(const std::string& path, const std::string& text) {
  const std::wstring file = widened(path);
  const std::wstring partial = file + L".partial";
  const HANDLE out = ::CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return false;
  const bool written = writeAll(out, text);
  ::CloseHandle(out);
  return written && ::MoveFileExW(partial.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
}

bool exists(const std::string& path) { return ::GetFileAttributesW(widened(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

int run(const std::vector<std::string>& args) {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  const std::string& mode = args.at(1);
  if (mode == "args") {  // each argument after the mode, ended by a NUL
    for (std::size_t i = 2; i < args.size(); ++i) writeAll(out, args[i] + '\0');
    return 0;
  }
  if (mode == "env") {  // each named variable's value, ended by a NUL
    for (std::size_t i = 2; i < args.size(); ++i) {
      std::wstring value(32767, L'\0');
      const DWORD length =
          ::GetEnvironmentVariableW(widened(args[i]).c_str(), value.data(), static_cast<DWORD>(value.size()));
      writeAll(out, (length == 0 ? std::string("<unset>") : narrowed(value.substr(0, length))) + '\0');
    }
    return 0;
  }
  if (mode == "exit") return static_cast<int>(std::stoul(args.at(2), nullptr, 0));
  if (mode == "flood") {  // OUT bytes of 'o' and ERR of 'e', each write waiting for room
    std::size_t outLeft = std::stoul(args.at(2));
    std::size_t errLeft = std::stoul(args.at(3));
    const std::string o(4096, 'o');
    const std::string e(4096, 'e');
    while (outLeft > 0 || errLeft > 0) {
      const std::size_t outNow = std::min(outLeft, o.size());
      const std::size_t errNow = std::min(errLeft, e.size());
      if (!writeAll(out, std::string_view(o).substr(0, outNow))) return 2;
      if (!writeAll(::GetStdHandle(STD_ERROR_HANDLE), std::string_view(e).substr(0, errNow))) return 3;
      outLeft -= outNow;
      errLeft -= errNow;
    }
    return 0;
  }
  if (mode == "handle") {  // 1 when the handle value given is open in this process
    DWORD flags = 0;
    const auto value = static_cast<std::uintptr_t>(std::stoull(args.at(2), nullptr, 0));
    return ::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) ? 1 : 0;
  }
  if (mode == "detach") {  // starts one that outlives us and reports once we are gone
    const auto started =
        tamsok::platform::startDetached({args.at(0), "outlive", std::to_string(::GetCurrentProcessId()), args.at(2)});
    return started ? 0 : 1;
  }
  if (mode == "outlive") {
    const HANDLE parent = ::OpenProcess(SYNCHRONIZE, FALSE, std::stoul(args.at(2)));
    if (parent != nullptr) {
      ::WaitForSingleObject(parent, INFINITE);
      ::CloseHandle(parent);
    }
    return report(args.at(3), streamKinds()) ? 0 : 1;
  }
  if (mode == "streams") {
    writeAll(out, streamKinds());
    return 0;
  }
  if (mode == "echo-input") {  // our input back on our output, until its end; tells our pid in PID-FILE if given
    if (args.size() > 2 && !report(args[2], std::to_string(::GetCurrentProcessId()))) return 1;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0) {
      if (!writeAll(out, std::string_view(buffer, got))) return 2;
    }
    return 0;
  }
  if (mode == "wait-for") {  // tells our pid in PID-FILE, then ends once GO-FILE exists
    if (!report(args.at(2), std::to_string(::GetCurrentProcessId()))) return 1;
    while (!exists(args.at(3))) ::Sleep(5);
    return 0;
  }
  if (mode == "ignore-input") {  // tells our pid, then runs whatever becomes of our input
    if (!report(args.at(2), std::to_string(::GetCurrentProcessId()))) return 1;
    ::Sleep(INFINITE);
    return 0;
  }
  if (mode == "leave-writer") {  // answers and ends, leaving one that writes to our outputs
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    std::wstring line = L"\"" + widened(args.at(0)) + L"\" write-forever";
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(widened(args.at(0)).c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                          &startup, &started))
      return 1;
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    if (!report(args.at(2), std::to_string(started.dwProcessId))) return 1;
    writeAll(out, "answer\n");
    return 9;
  }
  if (mode == "write-forever") {  // until nothing reads our outputs any more
    const std::string o(4096, 'o');
    while (writeAll(out, o) && writeAll(::GetStdHandle(STD_ERROR_HANDLE), o)) {
    }
    return 0;
  }
  if (mode == "log") {
    tamsok::platform::logLine(args.at(2));
    return 0;
  }
  return 100;
}

}  // namespace

int main() {
  const std::vector<std::string> args = arguments();
  if (args.size() < 2) return 100;
  return run(args);
}
