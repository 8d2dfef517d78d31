// The executable of an installed copy in the Windows tests: built as Tamso-K.exe is, a GUI
// program with a wide entry point that carries the program's icon, manifest and version
// resource (tamsok_windows_identity), or a foreign version resource. Run, it writes each
// argument after its own name on a line of its own, in UTF-8, so that a test sees what the
// wide entry point hands on. Run with --until-input-ends, it stands for a server that runs
// from an installed copy: it ends when its standard input does, so that a test holds the
// executable busy for as long as it needs; given a file too, it holds that file open as the
// server holds a studio file (shared for reading and deleting) and writes "held" once it does.
#include <windows.h>

#include <string>
#include <string_view>

#include "platform/wide_text.hpp"

// Called by the C runtime's wide start-up code (-municode), which C++ would otherwise name
// differently.
extern "C" int wmain(int argc, wchar_t** argv);

namespace {

// A GUI program has no console; its standard streams are whatever its starter gave it.
bool writeOut(const std::string& text) {
  DWORD written = 0;
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE) return false;
  return WriteFile(output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
}

int runUntilInputEnds(const wchar_t* held_path) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return 2;
  HANDLE held = INVALID_HANDLE_VALUE;
  if (held_path != nullptr) {
    held = CreateFileW(held_path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE || !writeOut("held\n")) return 3;
  }
  char buffer[256];
  DWORD read = 0;
  while (ReadFile(input, buffer, sizeof buffer, &read, nullptr) && read > 0) {
  }
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  return 0;
}

}  // namespace

extern "C" int wmain(int argc, wchar_t** argv) {
  if ((argc == 2 || argc == 3) && std::wstring_view(argv[1]) == L"--until-input-ends") {
    return runUntilInputEnds(argc == 3 ? argv[2] : nullptr);
  }
  std::string lines;
  for (int i = 1; i < argc; ++i) lines += tamsok::platform::narrowed(argv[i]) + "\n";
  return writeOut(lines) ? 0 : 1;
}
