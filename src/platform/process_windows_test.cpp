// The process functions under Windows' own calls, with windows_test_child.exe as the child.
// Under Wine these show what Wine's processes, pipes and handle inheritance do; what a
// console or a window of a detached child would show, only a real Windows shows.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "platform/wide_text.hpp"
#include "platform/windows_test_child.hpp"
#include "support/environment.hpp"
#include "support/files.hpp"
#include "support/result_matchers.hpp"
#include "support/temp_dir.hpp"

namespace tamsok::platform {
namespace {

namespace fs = std::filesystem;
using test_support::HasError;
using test_support::HasErrorCause;
using test_support::IsOk;
using test_support::IsOkAndHolds;
using ::testing::StartsWith;

// The texts a child wrote, each ended by a NUL.
std::vector<std::string> fields(const std::string& output) {
  std::vector<std::string> parts;
  for (std::size_t start = 0, end; (end = output.find('\0', start)) != std::string::npos; start = end + 1)
    parts.push_back(output.substr(start, end - start));
  return parts;
}

class ProcessWindowsTest : public ::testing::Test {
 protected:
  const std::string child_ = windowsTestChild();
  test_support::TempDir temp_{"process"};
  fs::path dir_ = temp_.path();
};

TEST_F(ProcessWindowsTest, AnExitCodeIsTheStatus) {
  struct Case {
    std::string code;
    int status;
    std::string error;  // empty: success
  };
  const Case cases[] = {
      {"0", 0, ""},
      {"1", 1, "exit status 1"},
      {"255", 255, "exit status 255"},
      {"0xC0000005", static_cast<int>(0xC0000005u), "exit status 0xC0000005"},  // an access violation
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    Status waited = runAndWait({child_, "exit", c.code});
    auto done = runToCompletion({child_, "exit", c.code});
    if (c.error.empty()) {
      EXPECT_THAT(waited, IsOk());
    } else {
      EXPECT_THAT(waited, HasError(c.error));
    }
    ASSERT_THAT(done, IsOk());
    EXPECT_EQ(done->exitStatus, c.status);
    EXPECT_EQ(exitCodeOf(done->exitStatus), c.status);
  }
}

TEST_F(ProcessWindowsTest, AProgramThatCannotStartIsAnError) {
  const std::string missing = (dir_ / "no-such-tool.exe").string();
  EXPECT_THAT(runAndWait({missing, "x"}), HasErrorCause(std::errc::no_such_file_or_directory));
  EXPECT_THAT(runAndWait({missing}), HasError(StartsWith(missing + ": ")));
  // No search of PATH, where cmd.exe is.
  EXPECT_FALSE(runAndWait({"cmd.exe", "/c", "exit 0"}));
  EXPECT_FALSE(runAndWait({}));
}

TEST_F(ProcessWindowsTest, ArgumentsArriveUnchanged) {
  const std::vector<std::string> arguments = {"plain",    "",         "two words", "say \"hi\"", "dir\\",
                                              "my dir\\", "a\\\\\"b", "\t",        "설치 위치",  "%PATH% ^& |"};
  std::vector<std::string> argv = {child_, "args"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  auto out = runCapturingOutput(argv);
  ASSERT_THAT(out, IsOk());
  EXPECT_EQ(fields(*out), arguments);
}

TEST_F(ProcessWindowsTest, CapturesTheStartOfEachOutputWithinItsBound) {
  // Far more than a pipe holds on both streams at once: reading only one, or stopping at the
  // bound, would leave the child waiting for room.
  auto done = runToCompletion({child_, "flood", "200000", "300000"});
  auto out = runCapturingOutput({child_, "flood", "200000", "300000"});
  ASSERT_THAT(done, IsOk());
  EXPECT_EQ(done->exitStatus, 0);
  EXPECT_EQ(done->output, std::string(kOutputKept, 'o'));
  EXPECT_EQ(done->errorOutput, std::string(kErrorOutputKept, 'e'));
  EXPECT_THAT(out, IsOkAndHolds(std::string(kOutputKept, 'o')));
  EXPECT_THAT(runCapturingOutput({child_, "exit", "3"}), HasError("exit status 3"));
}

// A tool that answers and ends, leaving behind a program of its own that holds both pipes
// and keeps writing to them: the run returns with the tool's answer all the same.
TEST_F(ProcessWindowsTest, RunToCompletionReturnsOnceTheToolEndsThoughWhatItLeftKeepsWriting) {
  const fs::path pid = dir_ / "writer.pid";
  auto run = std::async(std::launch::async, [&] { return runToCompletion({child_, "leave-writer", pid.string()}); });
  const bool returned = run.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  const std::string writer = childReport(pid);
  ASSERT_FALSE(writer.empty());
  const HANDLE left = ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, std::stoul(writer));
  ASSERT_NE(left, nullptr);
  const bool writerStayed = ::WaitForSingleObject(left, 0) == WAIT_TIMEOUT;
  // Once our ends are closed its writes fail and it ends; should the run still be reading,
  // ending the writer ends the run.
  if (!returned) ::TerminateProcess(left, 1);
  ::WaitForSingleObject(left, 20000);
  ::CloseHandle(left);
  auto done = run.get();

  EXPECT_TRUE(returned) << "it waited for the writer the tool left";
  EXPECT_TRUE(writerStayed);
  ASSERT_THAT(done, IsOk());
  EXPECT_EQ(done->exitStatus, 9);
  EXPECT_THAT(done->output, StartsWith("answer\n"));
  EXPECT_LE(done->output.size(), kOutputKept);
  EXPECT_LE(done->errorOutput.size(), kErrorOutputKept);
}

TEST_F(ProcessWindowsTest, CapturingRunsGiveTheNullDeviceAsInputAndPipesAsOutputs) {
  EXPECT_THAT(runCapturingOutput({child_, "streams"}), IsOkAndHolds("null pipe pipe"));
}

TEST_F(ProcessWindowsTest, EnvironmentChangesReplaceOrAddVariables) {
  test_support::ScopedEnvironment environment;
  environment.set("TAMSOK_CHANGED", "inherited");
  environment.set("TAMSOK_KEPT", "inherited");
  auto done = runToCompletion({child_, "env", "TAMSOK_CHANGED", "TAMSOK_KEPT", "TAMSOK_ADDED", "TAMSOK_KOREAN"},
                              {"tamsok_changed=changed", "TAMSOK_ADDED=a=b", "TAMSOK_KOREAN=탐소크"});
  ASSERT_THAT(done, IsOk());
  EXPECT_EQ(fields(done->output), (std::vector<std::string>{"changed", "inherited", "a=b", "탐소크"}));
}

TEST_F(ProcessWindowsTest, StartDetachedOutlivesItsParentWithTheNullDeviceAsEveryStream) {
  const fs::path report = dir_ / "report";
  // The parent starts it and ends; it waits for the parent's end before it reports.
  ASSERT_THAT(runAndWait({child_, "detach", report.string()}), IsOk());
  EXPECT_EQ(childReport(report), "null null null");
}

// Only the handle list keeps a handle that is inheritable for another reason (made for
// another child at the same time, or by a library) out of a child; Wine keeps to the list too.
TEST_F(ProcessWindowsTest, NoInheritableHandleOfOursReachesAChild) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  const HANDLE event = ::CreateEventW(&inheritable, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  const std::string value = std::to_string(reinterpret_cast<std::uintptr_t>(event));
  EXPECT_THAT(runAndWait({child_, "handle", value}), IsOk());
  EXPECT_THAT(runToCompletion({child_, "handle", value}), IsOk());
  ::CloseHandle(event);
}

TEST_F(ProcessWindowsTest, RunWithPatienceReportsAnEndWithinItsTime) {
  const std::function<bool()> never = [] { return false; };
  for (const bool withCondition : {false, true}) {
    SCOPED_TRACE(withCondition ? "with a condition" : "without a condition");
    const auto condition = withCondition ? never : std::function<bool()>();
    EXPECT_THAT(runWithPatience({child_, "exit", "0"}, std::chrono::seconds(60), {}, condition),
                IsOkAndHolds(PatientEnd::ended));
    EXPECT_THAT(runWithPatience({child_, "exit", "3"}, std::chrono::seconds(60), {}, condition),
                HasError("exit status 3"));
  }
  EXPECT_THAT(runWithPatience({(dir_ / "missing.exe").string()}, std::chrono::seconds(10)),
              HasErrorCause(std::errc::no_such_file_or_directory));
}

// A program still running when the wait ends goes on by itself, whether the patience ran
// out or the condition came to hold.
TEST_F(ProcessWindowsTest, RunWithPatienceLeavesAProgramStillRunningToItself) {
  int asked = 0;
  const std::function<bool()> third = [&asked] { return ++asked == 3; };
  const struct {
    const char* name;
    std::chrono::milliseconds patience;
    std::function<bool()> condition;
    PatientEnd end;
  } cases[] = {{"patience", std::chrono::milliseconds(200), {}, PatientEnd::stillRunning},
               {"condition", std::chrono::hours(1), third, PatientEnd::satisfied}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path pid = dir_ / (std::string(c.name) + ".pid");
    const fs::path go = dir_ / (std::string(c.name) + ".go");
    EXPECT_THAT(runWithPatience({child_, "wait-for", pid.string(), go.string()}, c.patience, {}, c.condition),
                IsOkAndHolds(c.end));
    const std::string told = childReport(pid);
    ASSERT_FALSE(told.empty());
    const HANDLE left = ::OpenProcess(SYNCHRONIZE, FALSE, std::stoul(told));
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(::WaitForSingleObject(left, 0), WAIT_TIMEOUT) << "it no longer ran";
    test_support::writeFile(go, "");
    EXPECT_EQ(::WaitForSingleObject(left, 20000), WAIT_OBJECT_0);
    ::CloseHandle(left);
  }
  EXPECT_EQ(asked, 3);
}

TEST(SignalNameWindows, NamesTheCRuntimesSignals) {
  EXPECT_EQ(signalName(SIGINT), "interrupt");
  EXPECT_EQ(signalName(SIGSEGV), "segmentation fault");
  EXPECT_EQ(signalName(SIGTERM), "terminated");
  EXPECT_EQ(signalName(9), "signal 9");  // no SIGKILL here
}

}  // namespace
}  // namespace tamsok::platform
