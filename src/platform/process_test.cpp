#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/unique_fd.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/output_capture.hpp"
#include "support/result_matchers.hpp"
#include "support/temp_dir.hpp"

namespace tamsok::platform {
namespace {

namespace fs = std::filesystem;

using test_support::eventually;
using test_support::HasError;
using test_support::HasErrorCause;
using test_support::IsOk;
using test_support::readFile;
using test_support::StderrCapture;
using test_support::writeFile;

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

  test_support::TempDir temp_{"process"};
  fs::path dir_ = temp_.path();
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

TEST_F(ProcessTest, CapturesStandardOutputAndDiscardsStandardError) {
  StderrCapture ours(dir_ / "our-stderr");
  // Far more than a pipe holds on both streams at once: reading only one would deadlock.
  auto out = runCapturingOutput({"/bin/sh", "-c",
                                 "head -c 300000 /dev/zero | tr '\\0' e >&2; head -c 200000 /dev/zero | tr '\\0' o; "
                                 "printf 'tool trouble' >&2"});
  auto failed = runCapturingOutput({"/bin/sh", "-c", "echo partial; echo 'tool trouble' >&2; exit 1"});
  std::string ourStderr = ours.text();

  ASSERT_THAT(out, IsOk());
  EXPECT_EQ(*out, std::string(200000, 'o'));
  EXPECT_THAT(failed, HasError("exit status 1"));
  EXPECT_EQ(ourStderr, "");
}

TEST_F(ProcessTest, ArgumentsAndEnvironmentArriveUnchanged) {
  const std::string awkward = "say \"hi\" \\ 'there'\n$HOME `id` ; && *\n";
  ASSERT_EQ(::setenv("TAMSOK_PROCESS_TEST", "inherited", 1), 0);
  auto out = runCapturingOutput({"/bin/sh", "-c", "printf '%s|%s' \"$1\" \"$TAMSOK_PROCESS_TEST\"", "sh", awkward});
  ::unsetenv("TAMSOK_PROCESS_TEST");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, awkward + "|inherited");
}

TEST_F(ProcessTest, RunToCompletionKeepsTheOutputOfAFailedRun) {
  auto done = runToCompletion({"/bin/sh", "-c", "printf label; exit 1"});
  ASSERT_TRUE(done);
  EXPECT_EQ(done->exitStatus, 1);
  EXPECT_EQ(done->output, "label");

  auto killed = runToCompletion({"/bin/sh", "-c", "printf label; kill -KILL $$"});
  EXPECT_THAT(killed, HasError("signal: killed"));
}

TEST_F(ProcessTest, NoDescriptorOfOursLeaksIntoAChild) {
  // Deliberately without close-on-exec, as a descriptor inherited from our parent might be.
  UniqueFd leaky(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(leaky.valid());
  auto out = runCapturingOutput({"/bin/sh", "-c", "ls -l /proc/$$/fd"});
  ASSERT_TRUE(out);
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
  ASSERT_THAT(out, IsOk());
  EXPECT_EQ(*out, "SigBlk: 0000000000000000\nSigIgn: 0000000000000000\n");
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
  // Fields after the command name: state, ppid, pgrp, session.
  std::string stat = readFile(proc / "stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state;
  int ppid = 0, pgrp = 0, session = 0;
  fields >> state >> ppid >> pgrp >> session;

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(fds, nullStreams);
  EXPECT_EQ(session, child);
  EXPECT_NE(session, ::getsid(0));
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
  for (const auto& c : cases) {
    Status ended = runWithPatience({"/bin/sh", "-c", c.script}, std::chrono::seconds(10));
    if (c.error.empty()) {
      EXPECT_THAT(ended, IsOk()) << c.script;
    } else {
      EXPECT_THAT(ended, HasError(c.error)) << c.script;
    }
  }
  Status missing = runWithPatience({(dir_ / "missing").string()}, std::chrono::seconds(10));
  EXPECT_THAT(missing, HasErrorCause(std::errc::no_such_file_or_directory));
}

TEST_F(ProcessTest, RunWithPatienceLeavesAProgramStillRunningToItselfInASessionOfItsOwn) {
  Status left = runWithPatience(tellsItsPidThenSleeps(), std::chrono::milliseconds(200));
  const pid_t child = toldPid();
  ASSERT_GT(child, 0);
  const bool running = ::kill(child, 0) == 0;
  const pid_t session = ::getsid(child);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);  // its end is ours to collect while we live
  EXPECT_THAT(left, IsOk());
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
  ASSERT_TRUE(done);
  EXPECT_EQ(done->output, "changed|inherited|a=b");
}

// What is written to a running program's input arrives as it was written, while it runs;
// a program that reads nothing, or no longer runs, makes the write fail at once instead of
// holding the one who writes.
TEST_F(ProcessTest, RunningProgramsInputTakesWritesWithoutEverWaiting) {
  const fs::path got = dir_ / "got";
  auto reader = RunningProgram::start({"/bin/sh", "-c", "exec cat > \"$0\"", got.string()});
  ASSERT_THAT(reader, IsOk());
  EXPECT_THAT(reader->writeInput("#first line\n"), IsOk());
  EXPECT_THAT(reader->writeInput("# second \\ line\n"), IsOk());
  EXPECT_TRUE(waitFor([&] { return readFile(got) == "#first line\n# second \\ line\n"; })) << readFile(got);
  EXPECT_FALSE(reader->ended().has_value());

  // One that never reads: the pipe fills, and the write that finds it full is refused.
  auto deaf = RunningProgram::start({"/bin/sleep", "30"});
  ASSERT_THAT(deaf, IsOk());
  const std::string chunk(4096, 'x');
  Status written;
  for (int i = 0; i < 1024 && written; ++i) written = deaf->writeInput(chunk);
  EXPECT_THAT(written, HasErrorCause(std::errc::resource_unavailable_try_again));

  // One that has ended: SIGPIPE is ignored here as both modes ignore it.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
  auto ended = RunningProgram::start({"/bin/true"});
  ASSERT_THAT(ended, IsOk());
  ASSERT_TRUE(waitFor([&] { return ended->ended().has_value(); }));
  const Status late = ended->writeInput("#too late\n");
  ::sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_THAT(late, HasErrorCause(std::errc::broken_pipe));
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
