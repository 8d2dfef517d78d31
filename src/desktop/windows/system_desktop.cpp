// The program's own desktop when built for windows: Windows' own dialogs and shell, which
// need no tools at paths of their own.
#include "desktop/windows/windows_desktop.hpp"

namespace tamsok::desktop {

const Desktop& systemDesktop() {
  static const WindowsDesktop desktop;
  return desktop;
}

}  // namespace tamsok::desktop
