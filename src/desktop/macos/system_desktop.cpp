// The program's own desktop when built for macos: the system's osascript and open at their compiled-in paths.
#include <string>

#include "build_settings.hpp"
#include "desktop/macos/mac_desktop.hpp"

namespace tamsok::desktop {

const Desktop& systemDesktop() {
  static const MacDesktop desktop{std::string(build::kOsascriptPath), std::string(build::kOpenPath)};
  return desktop;
}

}  // namespace tamsok::desktop
