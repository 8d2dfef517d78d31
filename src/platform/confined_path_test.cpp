// Which studio paths Windows opens as exactly the plain file they name.
#include "platform/confined_path.hpp"

#include <string>

#include <gtest/gtest.h>

namespace tamsok::platform {
namespace {

TEST(WindowsPathRefusal, PassesOnlyPathsThatNameAPlainFileBelowTheFolder) {
  struct Case {
    std::string_view path;
    bool refused;
  };
  const Case cases[] = {
      // What a studio holds.
      {"index.html", false},
      {"assets/app.js", false},
      {"assets/deep/x.txt", false},
      {".hidden", false},
      {"a..b", false},
      {"INDEX~1.HTM", false},  // a short name passes here; the file's identity tells it
      {"탐소크/그림.png", false},
      {"console.js", false},  // a device's name only when it is the whole name before a dot
      {"nul-ish", false},
      {"com10.txt", false},
      {"lpt.txt", false},
      {"com\xC2\xB4.txt", false},  // an accent is no superscript digit
      {"a b/c d", false},
      // Empty elements, steps and absolute paths.
      {"", true},
      {"/index.html", true},
      {"assets//app.js", true},
      {"assets/", true},
      {".", true},
      {"..", true},
      {"./index.html", true},
      {"assets/../index.html", true},
      {"assets/..", true},
      // Separators and names of Windows' own.
      {"assets\\app.js", true},
      {"..\\outside.txt", true},
      {"C:/Windows/win.ini", true},
      {"C:index.html", true},
      {"index.html:secret", true},  // a named data stream
      {"index.html::$DATA", true},
      {"index.html?", true},
      {"*.html", true},
      {"a<b", true},
      {"a>b", true},
      {"a\"b", true},
      {"a|b", true},
      {std::string_view("a\0b", 3), true},
      {"a\tb", true},
      // Names that Windows shortens, reaching another file.
      {"index.html.", true},
      {"index.html ", true},
      {"index.html. . ", true},
      {"assets./app.js", true},
      {"assets /app.js", true},
      {"...", true},
      // Devices, in every case and with any extension, in any folder.
      {"CON", true},
      {"con", true},
      {"Con.html", true},
      {"con.tar.gz", true},
      {"CON .txt", true},
      {"PRN", true},
      {"aux.js", true},
      {"assets/nul", true},
      {"assets/NUL.txt", true},
      {"COM0", true},
      {"com1", true},
      {"COM9.log", true},
      {"lpt1", true},
      {"LPT9.x", true},
      {"COM\xC2\xB9", true},  // superscript one
      {"lpt\xC2\xB2.txt", true},
      {"Com\xC2\xB3", true},
      {"CONIN$", true},
      {"conout$.txt", true},
  };
  for (const Case& c : cases) {
    const auto refusal = windowsPathRefusal(c.path);
    EXPECT_EQ(refusal.has_value(), c.refused)
        << '"' << std::string(c.path) << "\" " << (refusal ? "refused: " + std::string(*refusal) : "passed");
  }
}

}  // namespace
}  // namespace tamsok::platform
