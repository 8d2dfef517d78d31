// The studio folder beside an executable, in each layout, for paths as each system gives
// them: Windows' with backslashes, a drive's root, a long path's "\\?\" prefix and a share.
#include "studio/studio_folder.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace tamsok::studio_server {
namespace {

struct Case {
  std::string_view executable;
  InstallLayout layout;
  std::string_view studio;
};

constexpr Case kCases[] = {
    {"/opt/Tamso-K.app/Contents/MacOS/Tamso-K", InstallLayout::bundle, "/opt/Tamso-K.app/Contents/Resources/studio"},
    {"/Applications/Tamso-K.app/Contents/MacOS/../MacOS/Tamso-K", InstallLayout::bundle,
     "/Applications/Tamso-K.app/Contents/Resources/studio"},
    {R"(C:\Users\민지\AppData\Local\Programs\Tamso-K\Tamso-K.exe)", InstallLayout::folder,
     R"(C:\Users\민지\AppData\Local\Programs\Tamso-K\studio)"},
    {R"(C:\Program Files\Tamso-K\Tamso-K.exe)", InstallLayout::folder, R"(C:\Program Files\Tamso-K\studio)"},
    {R"(C:\Tamso-K.exe)", InstallLayout::folder, R"(C:\studio)"},
    {R"(\\?\C:\a very\long\Tamso-K.exe)", InstallLayout::folder, R"(\\?\C:\a very\long\studio)"},
    {R"(\\server\share\Tamso-K\Tamso-K.exe)", InstallLayout::folder, R"(\\server\share\Tamso-K\studio)"},
    {"C:/Tamso-K/Tamso-K.exe", InstallLayout::folder, "C:/Tamso-K/studio"},
    {R"(C:\Tamso-K.d/bin\Tamso-K.exe)", InstallLayout::folder, R"(C:\Tamso-K.d/bin\studio)"},
};

TEST(StudioFolder, LiesBesideTheExecutableAsTheLayoutHasIt) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.executable);
    EXPECT_EQ(studioFolderOf(c.executable, c.layout), c.studio);
  }
}

}  // namespace
}  // namespace tamsok::studio_server
