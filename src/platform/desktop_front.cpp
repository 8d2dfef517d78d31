// The free functions through which the program reaches its desktop.
#include "platform/desktop.hpp"

namespace tamsok::platform {

Result<std::string> updateChoice(std::string_view message, std::string_view extraLabel, std::string_view defaultLabel) {
  return systemDesktop().updateChoice(message, extraLabel, defaultLabel);
}

void showFailureAlert(std::string_view message) { systemDesktop().showFailureAlert(message); }

Status openURL(std::string_view url) { return systemDesktop().openURL(url); }

Status revealItem(std::string_view bundlePath) { return systemDesktop().revealItem(bundlePath); }

}  // namespace tamsok::platform
