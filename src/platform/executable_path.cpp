#include "platform/executable_path.hpp"

namespace tamsok::platform {

std::string absoluteExecutablePath(std::string_view recorded, std::string_view workingDirectory) {
  if (!recorded.empty() && recorded.front() == '/') return std::string(recorded);
  if (recorded.size() > 2 && recorded.substr(0, 2) == "./") recorded.remove_prefix(2);
  std::string path(workingDirectory);
  path.push_back('/');
  path.append(recorded);
  return path;
}

}  // namespace tamsok::platform
