// Where the Windows process tests find their child (windows_test_child.cpp): beside the
// test executable, which the build puts in the same folder.
#pragma once

#include <filesystem>
#include <string>

#include "platform/executable_path.hpp"

namespace tamsok::platform {

inline std::string windowsTestChild() {
  auto self = executablePath();
  if (!self) return {};
  return (std::filesystem::path(*self).parent_path() / "windows_test_child.exe").string();
}

}  // namespace tamsok::platform
