// What the Windows desktop reads from Windows itself, under Wine: no window is shown here
// (the windows are tested on a display, tests/windows).
#include "desktop/windows/windows_desktop.hpp"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/environment.hpp"

namespace tamsok::desktop {
namespace {

using ::testing::ElementsAre;

TEST(WindowsDesktopTest, InstallFoldersComeFromWindowsOwnVariables) {
  test_support::ScopedEnvironment env;
  const WindowsDesktop desktop;
  // HOME means nothing to Windows.
  env.set("HOME", R"(D:\home)");
  env.set("LOCALAPPDATA", R"(C:\Users\kim\AppData\Local)");
  env.set("ProgramFiles", R"(C:\Program Files)");
  EXPECT_THAT(desktop.installFolders(R"(D:\home)"),
              ElementsAre(R"(C:\Users\kim\AppData\Local\Programs\Tamso-K)", R"(C:\Program Files\Tamso-K)"));

  // Longer than MAX_PATH, as a folder under a long user name and a redirected profile may be.
  const std::string deep = R"(C:\Users\)" + std::string(300, 'k') + R"(\AppData\Local)";
  env.set("LOCALAPPDATA", deep);
  EXPECT_THAT(desktop.installFolders(nullptr),
              ElementsAre(deep + R"(\Programs\Tamso-K)", R"(C:\Program Files\Tamso-K)"));

  env.unset("LOCALAPPDATA");
  EXPECT_THAT(desktop.installFolders(nullptr), ElementsAre(R"(C:\Program Files\Tamso-K)"));
  env.unset("ProgramFiles");
  EXPECT_THAT(desktop.installFolders(nullptr), ElementsAre());
}

TEST(WindowsDesktopTest, RevealRefusesWhatExplorerCannotBeGiven) {
  // Refused before Explorer is started, with the folder to open by hand.
  const auto revealed = WindowsDesktop().revealItem(R"(C:\a"b)");
  ASSERT_FALSE(revealed);
  EXPECT_THAT(revealed.error().message, ::testing::HasSubstr(R"(C:\a"b 폴더를 직접 열어 주세요)"));
}

}  // namespace
}  // namespace tamsok::desktop
