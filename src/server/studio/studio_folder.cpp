/*
 * Works out the studio folder from the executable's path, one level up for a bundle, otherwise by
 * swapping the last element.
 */
#include "studio/studio_folder.hpp"

#include "base/paths.hpp"

namespace tamsok::studio_server {

std::string studioFolderOf(std::string_view executablePath, InstallLayout layout) {
  if (layout == InstallLayout::bundle) return joinPath({directoryOf(executablePath), "..", "Resources", "studio"});
  const std::size_t last = executablePath.find_last_of("\\/");
  // A bare file name has no folder part, so the result is relative.
  if (last == std::string_view::npos) return "studio";
  return std::string(executablePath.substr(0, last + 1)) + "studio";
}

}  // namespace tamsok::studio_server
