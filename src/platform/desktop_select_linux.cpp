// The program's own desktop when built for linux: zenity and xdg-open at their compiled-in paths.
#include <string>

#include "build_settings.hpp"
#include "platform/desktop_linux.hpp"

namespace tamsok::platform {

const Desktop& systemDesktop() {
  static const LinuxDesktop desktop{std::string(build::zenityPath), std::string(build::xdgOpenPath)};
  return desktop;
}

}  // namespace tamsok::platform
