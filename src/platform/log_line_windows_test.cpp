// Where the log line goes on Windows. Under Wine a test program's standard error is a pipe
// or a file; the console of a parent, which a GUI executable started from a command prompt
// attaches to, shows only on a real Windows.
#include <windows.h>

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/log_line.hpp"
#include "platform/process.hpp"
#include "platform/wide_text.hpp"
#include "platform/windows_test_child.hpp"
#include "support/files.hpp"
#include "support/result_matchers.hpp"
#include "support/temp_dir.hpp"

namespace tamsok::platform {
namespace {

using test_support::IsOk;
using ::testing::EndsWith;
using ::testing::MatchesRegex;

// "YYYY/MM/DD HH:MM:SS " before the message, in GoogleTest's simple expressions (Windows').
constexpr const char* kStamp = "\\d\\d\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d ";

TEST(LogLineWindows, GoesToAStandardErrorRedirectedToAFileAsUtf8) {
  test_support::TempDir temp("log-line");
  const auto path = temp / "stderr";
  const HANDLE file =
      ::CreateFileW(widened(path.string()).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const HANDLE ours = ::GetStdHandle(STD_ERROR_HANDLE);
  ::SetStdHandle(STD_ERROR_HANDLE, file);
  logLine("설치 위치 missing");
  ::SetStdHandle(STD_ERROR_HANDLE, ours);
  ::CloseHandle(file);
  const std::string written = test_support::readFile(path);
  EXPECT_THAT(written, EndsWith(" 설치 위치 missing\n"));
  EXPECT_EQ(written.size(), 20 + std::string("설치 위치 missing\n").size());
}

TEST(LogLineWindows, GoesToAStandardErrorRedirectedToAPipe) {
  auto done = runToCompletion({windowsTestChild(), "log", "started\nanother"});
  ASSERT_THAT(done, IsOk());
  EXPECT_EQ(done->exitStatus, 0);
  EXPECT_THAT(done->errorOutput, MatchesRegex(std::string(kStamp) + "started\\\\x0Aanother\n"));
  EXPECT_EQ(done->output, "");
}

}  // namespace
}  // namespace tamsok::platform
