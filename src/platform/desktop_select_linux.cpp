// The program's own desktop when built for linux: zenity and xdg-open at their compiled-in paths.
#include <string>

#include "build_settings.hpp"
#include "platform/desktop_linux.hpp"

namespace tamsok::platform {

const Desktop& systemDesktop() {
  static const LinuxDesktop desktop{std::string(build::kZenityPath), std::string(build::kXdgOpenPath)};
  return desktop;
}

}  // namespace tamsok::platform
