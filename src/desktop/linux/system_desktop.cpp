// The program's own desktop when built for linux: its tools at their compiled-in paths.
#include <string>

#include "build_settings.hpp"
#include "desktop/linux/linux_desktop.hpp"

namespace tamsok::desktop {

const Desktop& systemDesktop() {
  static const LinuxDesktop desktop{{std::string(build::kZenityPath), std::string(build::kKdialogPath),
                                     std::string(build::kXdgOpenPath), std::string(build::kGioPath)}};
  return desktop;
}

}  // namespace tamsok::desktop
