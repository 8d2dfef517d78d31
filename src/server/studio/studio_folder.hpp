// Where serve mode finds the studio's files: beside the executable, as each system's install
// lays them out.
#pragma once

#include <string>
#include <string_view>

namespace tamsok::studio_server {

enum class InstallLayout {
  // Tamso-K.app/Contents/MacOS/Tamso-K beside Contents/Resources/studio (macOS, and the
  // Linux install, which keeps the same tree).
  bundle,
  // Tamso-K.exe beside studio\ in one folder (Windows).
  folder,
};

// The layout this system's installs have.
inline constexpr InstallLayout kSystemInstallLayout =
#ifdef _WIN32
    InstallLayout::folder;
#else
    InstallLayout::bundle;
#endif

// The studio folder of the executable at `executablePath`. In the folder layout the path is
// Windows' own, with "\" or "/" between its elements and perhaps a "\\?\" prefix: the
// studio's name goes after its last separator, and nothing before it changes, since a
// prefixed path must keep its backslashes.
std::string studioFolderOf(std::string_view executablePath, InstallLayout layout);

}  // namespace tamsok::studio_server
