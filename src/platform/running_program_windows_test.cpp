// RunningProgram under Windows' own calls, with windows_test_child.exe as the program.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/running_program.hpp"
#include "platform/windows_test_child.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/result_matchers.hpp"
#include "support/temp_dir.hpp"

namespace tamsok::platform {
namespace {

namespace fs = std::filesystem;
using test_support::eventually;
using test_support::IsOk;

class RunningProgramWindowsTest : public ::testing::Test {
 protected:
  static bool waitFor(const std::function<bool()>& ready) {
    return eventually(ready, std::chrono::seconds(20), std::chrono::milliseconds(5));
  }
  // A handle to the process whose pid it told, to look at its end after the object's.
  static HANDLE toldProcess(const fs::path& pidFile) {
    const std::string pid = childReport(pidFile);
    if (pid.empty()) return nullptr;
    return ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, std::stoul(pid));
  }

  const std::string child_ = windowsTestChild();
  test_support::TempDir temp_{"running"};
  fs::path dir_ = temp_.path();
};

TEST_F(RunningProgramWindowsTest, WhatIsWrittenToItsInputComesBackAsItsOutput) {
  auto program = RunningProgram::start({child_, "echo-input"}, {}, RunningProgram::Output::kept);
  ASSERT_THAT(program, IsOk());
  ASSERT_THAT(program->writeInput("first\n"), IsOk());
  ASSERT_TRUE(waitFor([&] { return program->output() == "first\n"; })) << program->output();
  ASSERT_THAT(program->writeInput("second"), IsOk());
  EXPECT_TRUE(waitFor([&] { return program->output() == "first\nsecond"; })) << program->output();
  EXPECT_EQ(program->ended(), std::nullopt);
}

TEST_F(RunningProgramWindowsTest, EndedGivesTheExitCode) {
  auto program = RunningProgram::start({child_, "exit", "7"});
  ASSERT_THAT(program, IsOk());
  ASSERT_TRUE(waitFor([&] { return program->ended().has_value(); }));
  EXPECT_EQ(program->ended(), 7);
  EXPECT_EQ(program->output(), "");  // discarded
  // Nothing reads its input any more: the pipe's reading end goes with the program, under
  // Wine a moment after its end is seen.
  EXPECT_TRUE(waitFor([&] { return !program->writeInput("late"); }));
}

TEST_F(RunningProgramWindowsTest, OutputKeepsOnlyItsStartAndTheWriterNeverWaitsForUs) {
  auto program = RunningProgram::start({child_, "flood", "300000", "0"}, {}, RunningProgram::Output::kept);
  ASSERT_THAT(program, IsOk());
  // Each look reads at most a pipe's worth: looking until it ends drains it all.
  ASSERT_TRUE(waitFor([&] {
    (void)program->output();
    return program->ended().has_value();
  }));
  EXPECT_EQ(program->ended(), 0);
  EXPECT_EQ(program->output(), std::string(kOutputKept, 'o'));
}

// The end of its input is the request to end; one that ignores it is terminated after the
// patience, and both have ended when the destructor returns. Whether one that heeds the
// request ends within the patience depends on the machine's load, so only the one that
// ignores it has an exit code to tell.
TEST_F(RunningProgramWindowsTest, TheDestructorEndsTheProgram) {
  const struct {
    const char* mode;
    std::optional<DWORD> code;
  } cases[] = {{"echo-input", std::nullopt}, {"ignore-input", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const fs::path pidFile = dir_ / (std::string(c.mode) + ".pid");
    HANDLE process = nullptr;
    {
      auto program = RunningProgram::start({child_, c.mode, pidFile.string()});
      ASSERT_THAT(program, IsOk());
      process = toldProcess(pidFile);
      ASSERT_NE(process, nullptr);
      EXPECT_EQ(::WaitForSingleObject(process, 0), WAIT_TIMEOUT) << "it ended before it was asked to";
    }
    const bool endedWithIt = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    // One left running would hold the test's own output open and the test run with it.
    if (!endedWithIt) ::TerminateProcess(process, 99);
    EXPECT_TRUE(endedWithIt);
    DWORD code = 0;
    EXPECT_TRUE(::GetExitCodeProcess(process, &code));
    if (c.code) {
      EXPECT_EQ(code, *c.code);
    }
    ::CloseHandle(process);
  }
}

}  // namespace
}  // namespace tamsok::platform
