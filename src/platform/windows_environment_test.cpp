#include "platform/windows_environment.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tamsok::platform {
namespace {

TEST(WindowsEnvironment, ChangesReplaceWithoutRegardToCaseOrAreAdded) {
  struct Case {
    std::vector<std::string> current, changes, expected;
  };
  const Case cases[] = {
      {{"A=1", "B=2"}, {}, {"A=1", "B=2"}},
      {{"PATH=C:\\w", "TEMP=C:\\t"}, {"Path=D:\\x"}, {"Path=D:\\x", "TEMP=C:\\t"}},
      {{"A=1"}, {"NEW=a=b"}, {"A=1", "NEW=a=b"}},  // only the first "=" ends the name
      {{"AB=1"}, {"A=2"}, {"A=2", "AB=1"}},        // a name is replaced whole, not by its start
      {{}, {"ONLY=1"}, {"ONLY=1"}},
      {{"K=탐소크"}, {"K=설치"}, {"K=설치"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(changedWindowsEnvironment(c.current, c.changes), c.expected);
  }
}

// CreateProcessW expects the names sorted as upper case, by code unit; the per-drive folders,
// whose names begin with "=", come first and keep their own "=".
TEST(WindowsEnvironment, IsSortedByNameWithoutRegardToCase) {
  const std::vector<std::string> current = {"windir=C:\\Windows", "=C:=C:\\work", "Path=C:\\bin", "ALLUSERS=x",
                                            "_UNDER=1",           "=D:=D:\\",     "path2=y",      "Z=1"};
  const std::vector<std::string> expected = {"=C:=C:\\work", "=D:=D:\\",           "ALLUSERS=x", "Path=C:\\bin",
                                             "path2=y",      "windir=C:\\Windows", "Z=1",        "_UNDER=1"};
  EXPECT_EQ(changedWindowsEnvironment(current, {}), expected);
  EXPECT_EQ(changedWindowsEnvironment(current, {"=c:=E:\\"})[0], "=c:=E:\\");
}

}  // namespace
}  // namespace tamsok::platform
