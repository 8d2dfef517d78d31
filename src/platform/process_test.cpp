#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/unique_fd.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/output_capture.hpp"
#include "support/processes.hpp"
#include "support/result_matchers.hpp"
#include "support/temp_dir.hpp"

namespace tamsok::platform {
namespace {

namespace fs = std::filesystem;

using test_support::eventually;
using test_support::HasError;
using test_support::HasErrorCause;
using test_support::IsOk;
using test_support::IsOkAndHolds;
using test_support::readFile;
using test_support::StderrCapture;
using test_support::writeFile;
using ::testing::StartsWith;

class ProcessTest : public ::testing::Test {
 protected:
  // Descriptor number to target, from the lines of `ls -l /proc/PID/fd`.
  static std::map<int, std::string> parseFdListing(const std::string& listing) {
    std::map<int, std::string> fds;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
      auto arrow = line.find(" -> ");
      if (arrow == std::string::npos) continue;
      auto space = line.rfind(' ', arrow - 1);
      fds[std::stoi(line.substr(space + 1, arrow - space - 1))] = line.substr(arrow + 4);
    }
    return fds;
  }

  // A shell that tells its pid (renamed into place, so never read half-written) and then
  // becomes a sleep of 30 s, to be looked at from here.
  [[nodiscard]] std::vector<std::string> tellsItsPidThenSleeps() const {
    return {"/bin/sh", "-c", "echo $$ > \"$1/pid.tmp\"; mv \"$1/pid.tmp\" \"$1/pid\"; exec sleep 30", "sh",
            dir_.string()};
  }
  static bool waitFor(const std::function<bool()>& ready) {
    return eventually(ready, std::chrono::seconds(10), std::chrono::milliseconds(5));
  }
  // The pid told by tellsItsPidThenSleeps once it has become the sleep; -1 if it never did.
  [[nodiscard]] pid_t toldPid() const {
    if (!waitFor([&] { return fs::exists(dir_ / "pid"); })) return -1;
    const pid_t child = std::stoi(readFile(dir_ / "pid"));
    if (!waitFor([&] { return readFile("/proc/" + std::to_string(child) + "/comm") == "sleep\n"; })) return -1;
    return child;
  }

  void TearDown() override { killWriters(); }
  // The process groups a test's child left behind, which end with the test; no child of
  // ours, so init collects them.
  void killWriters() {
    for (pid_t group : writers_) ::kill(-group, SIGKILL);
    writers_.clear();
  }

  test_support::TempDir temp_{"process"};
  fs::path dir_ = temp_.path();
  std::vector<pid_t> writers_;
};

TEST_F(ProcessTest, RunAndWaitReportsHowTheProgramEnded) {
  struct Case {
    std::string script;
    std::string error;  // empty: success
  };
  const Case cases[] = {
      {"exit 0", ""},
      {"exit 1", "exit status 1"},
      {"exit 255", "exit status 255"},
      {"kill -KILL $$", "signal: killed"},
      {"kill -TERM $$", "signal: terminated"},
      {"kill -SEGV $$", "signal: segmentation fault"},
  };
  for (const auto& c : cases) {
    Status s = runAndWait({"/bin/sh", "-c", c.script});
    if (c.error.empty()) {
      EXPECT_THAT(s, IsOk()) << c.script;
    } else {
      EXPECT_THAT(s, HasError(c.error)) << c.script;
    }
  }
}

TEST_F(ProcessTest, AProgramThatCannotStartIsAnError) {
  Status missing = runAndWait({(dir_ / "no-such-tool").string(), "x"});
  EXPECT_THAT(missing, HasError((dir_ / "no-such-tool").string() + ": No such file or directory"));

  writeFile(dir_ / "not-executable", "#!/bin/sh\n");
  auto notExecutable = runCapturingOutput({(dir_ / "not-executable").string()});
  EXPECT_THAT(notExecutable, HasError((dir_ / "not-executable").string() + ": Permission denied"));

  // No search of PATH: a bare name is not found.
  EXPECT_FALSE(runAndWait({"sh", "-c", "exit 0"}));
  EXPECT_FALSE(runAndWait({}));
}

TEST_F(ProcessTest, RunAndWaitGivesTheNullDeviceAsEveryStandardStream) {
  // Exit status 10 + n tells which stream was not the null device.
  Status s = runAndWait(
      {"/bin/sh", "-c", "for n in 0 1 2; do [ \"$(readlink /proc/$$/fd/$n)\" = /dev/null ] || exit 1$n; done"});
  EXPECT_THAT(s, IsOk());
}

TEST_F(ProcessTest, CapturesTheStartOfStandardOutputAndDiscardsStandardError) {
  StderrCapture ours(dir_ / "our-stderr");
  // Far more than a pipe holds on both streams at once, and far more than is kept: reading
  // only one, or stopping at the bound, would deadlock.
  auto out = runCapturingOutput({"/bin/sh", "-c",
                                 "head -c 300000 /dev/zero | tr '\\0' e >&2; head -c 200000 /dev/zero | tr '\\0' o; "
                                 "printf 'tool trouble' >&2"});
  auto failed = runCapturingOutput({"/bin/sh", "-c", "echo partial; echo 'tool trouble' >&2; exit 1"});
  std::string ourStderr = ours.text();

  ASSERT_THAT(out, IsOk());
  EXPECT_EQ(out->size(), kOutputKept);
  EXPECT_EQ(out->find_first_not_of('o'), std::string::npos);
  EXPECT_THAT(failed, HasError("exit status 1"));
  EXPECT_EQ(ourStderr, "");
}

TEST_F(ProcessTest, ArgumentsAndEnvironmentArriveUnchanged) {
  const std::string awkward = "say \"hi\" \\ 'there'\n$HOME `id` ; && *\n";
  ASSERT_EQ(::setenv("TAMSOK_PROCESS_TEST", "inherited", 1), 0);
  auto out = runCapturingOutput({"/bin/sh", "-c", "printf '%s|%s' \"$1\" \"$TAMSOK_PROCESS_TEST\"", "sh", awkward});
  ::unsetenv("TAMSOK_PROCESS_TEST");
  EXPECT_THAT(out, IsOkAndHolds(awkward + "|inherited"));
}

TEST_F(ProcessTest, RunToCompletionKeepsTheOutputOfAFailedRun) {
  auto done = runToCompletion({"/bin/sh", "-c", "printf label; exit 1"});
  ASSERT_THAT(done, IsOk());
  EXPECT_EQ(done->exitStatus, 1);
  EXPECT_EQ(done->output, "label");

  auto killed = runToCompletion({"/bin/sh", "-c", "printf label; kill -KILL $$"});
  EXPECT_THAT(killed, HasError("signal: killed"));
}

// Bytes of memory this process holds resident.
std::size_t residentBytes() {
  std::istringstream statm(readFile("/proc/self/statm"));
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// A dialog tool that answers and ends at once, having started a writer on its standard
// output and another on its standard error. Each floods its pipe while we read it and stays
// once we no longer do, until the test kills it: a session of its own makes it and the
// writing command one process group. The tool ends only once both floods are in full swing.
TEST_F(ProcessTest, RunToCompletionReturnsTheAnswerOnceTheToolEndsThoughWhatItLeftKeepsWriting) {
  const fs::path tool = dir_ / "tool";
  writeFile(
      tool,
      "#!/bin/sh\n"
      "printf 'answer\\n'; printf 'complaint\\n' >&2\n"
      "setsid sh -c 'trap \"\" PIPE; yes out & echo $! > \"$0/out.pid\"; wait; exec sleep 600' \"$1\" 2>/dev/null &\n"
      "echo $! > \"$1/groups.tmp\"\n"
      "setsid sh -c 'trap \"\" PIPE; yes err >&2 & echo $! > \"$0/err.pid\"; wait; exec sleep 600' \"$1\" &\n"
      "echo $! >> \"$1/groups.tmp\"; mv \"$1/groups.tmp\" \"$1/groups\"\n"
      "written() { sed -n 's/^wchar: //p' \"/proc/$(cat \"$1/$2.pid\" 2>/dev/null)/io\" 2>/dev/null; }\n"
      "until [ \"$(written \"$1\" out)\" -gt 1048576 ] 2>/dev/null && "
      "[ \"$(written \"$1\" err)\" -gt 1048576 ] 2>/dev/null; do sleep 0.01; done\n"
      "exit 9\n");
  fs::permissions(tool, fs::perms::owner_all);
  const std::size_t residentBefore = residentBytes();
  auto run = std::async(std::launch::async, [&] { return runToCompletion({tool.string(), dir_.string()}); });
  // Should it read on, it must not take all of memory before the test gives up on it.
  auto returned = [&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
  eventually([&] { return returned() || residentBytes() > residentBefore + (512u << 20); }, std::chrono::seconds(30));
  const bool returnedFirst = returned();
  std::istringstream groups(readFile(dir_ / "groups"));
  for (pid_t group = 0; groups >> group;) writers_.push_back(group);
  const bool writersStay = writers_.size() == 2 && ::kill(-writers_[0], 0) == 0 && ::kill(-writers_[1], 0) == 0;
  if (!returnedFirst) killWriters();
  auto done = run.get();

  EXPECT_TRUE(returnedFirst) << "it waited for the writers the tool left";
  EXPECT_TRUE(writersStay);
  ASSERT_THAT(done, IsOk());
  EXPECT_EQ(done->exitStatus, 9);
  EXPECT_THAT(done->output, StartsWith("answer\n"));
  EXPECT_LE(done->output.size(), kOutputKept);
  EXPECT_THAT(done->errorOutput, StartsWith("complaint\n"));
  EXPECT_LE(done->errorOutput.size(), kErrorOutputKept);
}

TEST_F(ProcessTest, NoDescriptorOfOursLeaksIntoAChild) {
  // Deliberately without close-on-exec, as a descriptor inherited from our parent might be.
  UniqueFd leaky(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(leaky.valid());
  auto out = runCapturingOutput({"/bin/sh", "-c", "ls -l /proc/$$/fd"});
  ASSERT_THAT(out, IsOk());
  auto fds = parseFdListing(*out);
  EXPECT_EQ(fds.size(), 3u) << *out;  // 0 the null device, 1 and 2 our pipes
  EXPECT_EQ(fds[0], "/dev/null");
  EXPECT_EQ(fds.count(leaky.get()), 0u);
}

TEST_F(ProcessTest, AChildStartsWithDefaultDispositionsAndAnEmptyMask) {
  // Our own state as a careless parent leaves it: one signal ignored, one blocked. The C
  // library's reserved real-time signals (32 and 33 on glibc) must come out default too.
  struct sigaction ignore {};
  struct sigaction before {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGUSR1, &ignore, &before), 0);
  sigset_t blocked;
  sigset_t maskBefore;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &maskBefore), 0);
  // Read by the shell's builtins: a command it forked could see the shell's state mid-fork.
  auto out = runCapturingOutput(
      {"/bin/sh", "-c",
       "while read -r field value; do case $field in SigBlk:|SigIgn:) echo \"$field $value\";; esac; done "
       "< /proc/$$/status"});
  ::pthread_sigmask(SIG_SETMASK, &maskBefore, nullptr);
  ::sigaction(SIGUSR1, &before, nullptr);
  EXPECT_THAT(out, IsOkAndHolds("SigBlk: 0000000000000000\nSigIgn: 0000000000000000\n"));
}

TEST_F(ProcessTest, StartDetachedRunsInANewSessionWithNothingButTheNullDevice) {
  UniqueFd leaky(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(leaky.valid());
  ASSERT_TRUE(startDetached(tellsItsPidThenSleeps()));
  const pid_t child = toldPid();
  ASSERT_GT(child, 0);
  const fs::path proc = "/proc/" + std::to_string(child);

  // The new program may hold a descriptor briefly while it starts (its locale files), so
  // the table is read until it holds only the standard streams or the deadline passes.
  const std::map<int, std::string> nullStreams{{0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}};
  std::map<int, std::string> fds;
  auto readDescriptors = [&] {
    fds.clear();
    std::error_code ec;
    for (fs::directory_iterator it(proc / "fd", ec), end; !ec && it != end; it.increment(ec)) {
      const auto target = fs::read_symlink(it->path(), ec);
      if (!ec) fds[std::stoi(it->path().filename().string())] = target.string();
      ec.clear();  // a descriptor closed between listing and reading is simply gone
    }
    return fds == nullStreams;
  };
  waitFor(readDescriptors);
  const auto stat = test_support::procStat(child);

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(fds, nullStreams);
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->session, child);
  EXPECT_NE(stat->session, ::getsid(0));
}

TEST_F(ProcessTest, RunWithPatienceReportsAnEndWithinItsTime) {
  struct Case {
    std::string script;
    std::string error;  // empty: success
  };
  const Case cases[] = {
      {"exit 0", ""},
      {"exit 3", "exit status 3"},
      {"kill -TERM $$", "signal: terminated"},
  };
  // The same with a condition that never holds: the end decides, however long it takes.
  const std::function<bool()> never = [] { return false; };
  for (const auto& c : cases) {
    for (const bool withCondition : {false, true}) {
      SCOPED_TRACE(c.script + (withCondition ? ", with a condition" : ""));
      const Result<PatientEnd> ended =
          runWithPatience({"/bin/sh", "-c", "sleep 0.3; " + c.script}, std::chrono::seconds(60), {},
                          withCondition ? never : std::function<bool()>());
      if (c.error.empty()) {
        EXPECT_THAT(ended, IsOkAndHolds(PatientEnd::ended));
      } else {
        EXPECT_THAT(ended, HasError(c.error));
      }
    }
  }
  const Result<PatientEnd> missing = runWithPatience({(dir_ / "missing").string()}, std::chrono::seconds(10));
  EXPECT_THAT(missing, HasErrorCause(std::errc::no_such_file_or_directory));
}

// A condition that comes to hold ends the wait, long before the patience would, and leaves
// the program running on its own.
TEST_F(ProcessTest, RunWithPatienceEndsWhenTheConditionHolds) {
  int asked = 0;
  const Result<PatientEnd> left =
      runWithPatience(tellsItsPidThenSleeps(), std::chrono::hours(1), {}, [&asked] { return ++asked == 3; });
  const pid_t child = toldPid();
  ASSERT_GT(child, 0);
  const bool running = ::kill(child, 0) == 0;
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_THAT(left, IsOkAndHolds(PatientEnd::satisfied));
  EXPECT_EQ(asked, 3);
  EXPECT_TRUE(running);
}

TEST_F(ProcessTest, RunWithPatienceLeavesAProgramStillRunningToItselfInASessionOfItsOwn) {
  const Result<PatientEnd> left = runWithPatience(tellsItsPidThenSleeps(), std::chrono::milliseconds(200));
  const pid_t child = toldPid();
  ASSERT_GT(child, 0);
  const bool running = ::kill(child, 0) == 0;
  const pid_t session = ::getsid(child);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);  // its end is ours to collect while we live
  EXPECT_THAT(left, IsOkAndHolds(PatientEnd::stillRunning));
  EXPECT_TRUE(running);
  EXPECT_EQ(session, child);
}

TEST_F(ProcessTest, EnvironmentChangesReplaceOrAddVariables) {
  ASSERT_EQ(::setenv("TAMSOK_CHANGED", "inherited", 1), 0);
  ASSERT_EQ(::setenv("TAMSOK_KEPT", "inherited", 1), 0);
  auto done =
      runToCompletion({"/bin/sh", "-c", "printf '%s|%s|%s' \"$TAMSOK_CHANGED\" \"$TAMSOK_KEPT\" \"$TAMSOK_ADDED\""},
                      {"TAMSOK_CHANGED=changed", "TAMSOK_ADDED=a=b"});
  ::unsetenv("TAMSOK_CHANGED");
  ::unsetenv("TAMSOK_KEPT");
  ASSERT_THAT(done, IsOk());
  EXPECT_EQ(done->output, "changed|inherited|a=b");
}

TEST(SignalName, UsesTheConventionalLowerCaseDescriptions) {
  EXPECT_EQ(signalName(SIGKILL), "killed");
  EXPECT_EQ(signalName(SIGTERM), "terminated");
  EXPECT_EQ(signalName(SIGINT), "interrupt");
  EXPECT_EQ(signalName(SIGABRT), "aborted");
  // A real-time signal on Linux, no signal at all on macOS: neither has a name.
  EXPECT_EQ(signalName(60), "signal 60");
}

}  // namespace
}  // namespace tamsok::platform
