#include "support/descriptors.hpp"

#include <dirent.h>

#include <string>

namespace tamsok::test_support {
namespace {

int entriesOf(const std::string& directory) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return -1;
  int n = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++n;
  }
  ::closedir(dir);
  return n;
}

}  // namespace

int openDescriptorCount() {
  const int n = entriesOf("/proc/self/fd");
  return n < 0 ? n : n - 1;
}

int openDescriptorCount(pid_t pid) { return entriesOf("/proc/" + std::to_string(pid) + "/fd"); }

}  // namespace tamsok::test_support
