// Where the Windows process tests find their child (windows_test_child.cpp), beside the test
// executable where the build puts it, and how they read what it reports.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/executable_path.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"

namespace tamsok::platform {

inline std::string windowsTestChild() {
  auto self = executablePath();
  if (!self) return {};
  return (std::filesystem::path(*self).parent_path() / "windows_test_child.exe").string();
}

// What the child reported in a file, which it writes beside and renames into place: read
// once it can be, as Wine holds the renamed file open for a moment after the rename; empty
// when it never came.
inline std::string childReport(const std::filesystem::path& file) {
  std::string text;
  test_support::eventually(
      [&] {
        text = test_support::readFile(file);
        return !text.empty();
      },
      std::chrono::seconds(20), std::chrono::milliseconds(5));
  return text;
}

}  // namespace tamsok::platform
