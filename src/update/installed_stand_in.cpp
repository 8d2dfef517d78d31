// The executable of an installed copy in the Windows tests: built as Tamso-K.exe is, a GUI
// program with a wide entry point that carries the program's icon, manifest and version
// resource (tamsok_windows_identity), or a foreign version resource. Run, it writes each
// argument after its own name on a line of its own, in UTF-8, so that a test sees what the
// wide entry point hands on.
#include <windows.h>

#include <string>

#include "platform/wide_text.hpp"

// Called by the C runtime's wide start-up code (-municode), which C++ would otherwise name
// differently.
extern "C" int wmain(int argc, wchar_t** argv);

extern "C" int wmain(int argc, wchar_t** argv) {
  std::string lines;
  for (int i = 1; i < argc; ++i) lines += tamsok::platform::narrowed(argv[i]) + "\n";
  // A GUI program has no console; its standard output is whatever its starter gave it.
  DWORD written = 0;
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE) return 2;
  return WriteFile(output, lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr) && written == lines.size()
             ? 0
             : 1;
}
