#include "support/processes.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace tamsok::test_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A child in a process group of its own; the group is killed and the child collected at the
// end unless the test has collected it.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    args.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawnattr_t attr;
    ::posix_spawnattr_init(&attr);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    ::posix_spawnattr_setpgroup(&attr, 0);
    if (::posix_spawn(&pid_, args[0], nullptr, &attr, args.data(), envp.data()) != 0) pid_ = -1;
    ::posix_spawnattr_destroy(&attr);
  }
  ~Child() {
    if (pid_ > 0 && !collected_) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  void collect() {
    ::waitpid(pid_, nullptr, 0);
    collected_ = true;
  }

 private:
  pid_t pid_ = -1;
  bool collected_ = false;
};

// A shell with a sleep below it, found by an argument of its own, through its life: running,
// a zombie not yet collected, then gone.
TEST(ProcessesTest, AChildIsFoundAndReadUntilItHasGone) {
  const std::string marker = "tamsok-processes-" + std::to_string(::getpid());
  const std::vector<std::string> argv{"/bin/sh", "-c", "/bin/sleep 600; :", marker};
  const double before = bootSeconds();
  Child child(argv, {"TAMSOK_MARK=" + marker, "PATH=/bin"});
  ASSERT_GT(child.pid(), 0);
  // Until the exec is done, the child still shows this test's own arguments.
  ASSERT_TRUE(eventually([&] { return argumentsOf(child.pid()) == argv; }, 10s));
  std::vector<pid_t> below;
  ASSERT_TRUE(eventually([&] { return (below = descendantsOf(child.pid())).size() == 1; }, 10s));
  const double after = bootSeconds();

  EXPECT_THAT(environmentOf(child.pid()), ElementsAre("TAMSOK_MARK=" + marker, "PATH=/bin"));
  EXPECT_THAT(processesWith(marker), ElementsAre(child.pid()));
  EXPECT_THAT(processesRunning(argv), ElementsAre(child.pid()));
  EXPECT_THAT(processesRunning({argv.begin(), argv.end() - 1}), IsEmpty()) << "only the whole vector counts";
  EXPECT_THAT(descendantsOf(::getpid()), ElementsAre(child.pid(), below.front()));
  EXPECT_THAT(argumentsOf(below.front()), ElementsAre("/bin/sleep", "600"));

  auto stat = procStat(child.pid());
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->ppid, ::getpid());
  EXPECT_EQ(stat->pgrp, child.pid());
  EXPECT_EQ(stat->session, ::getsid(0));
  EXPECT_EQ(procStat(below.front())->ppid, child.pid());
  EXPECT_FALSE(ended(child.pid()));
  auto started = startedAtBootSeconds(child.pid());
  ASSERT_TRUE(started);
  // The start is counted in clock ticks, a hundredth of a second here.
  EXPECT_GE(*started, before - 0.02);
  EXPECT_LE(*started, after + 0.02);

  // The whole group: a sleep left behind would hold the test's output open.
  ASSERT_EQ(::kill(-child.pid(), SIGKILL), 0);
  ASSERT_TRUE(eventually(
      [&] {
        auto now = procStat(child.pid());
        return now && now->state == 'Z';
      },
      10s));
  EXPECT_TRUE(ended(child.pid()));
  child.collect();
  EXPECT_FALSE(procStat(child.pid()));
  EXPECT_TRUE(ended(child.pid()));
  EXPECT_THAT(argumentsOf(child.pid()), IsEmpty());
  EXPECT_THAT(processesWith(marker), IsEmpty());
}

// The command name in /proc/PID/stat is the executable's file name, which may hold the
// spaces and parentheses that also frame it.
TEST(ProcessesTest, ANameWithParenthesesAndSpacesDoesNotShiftTheFields) {
  TempDir dir{"processes-test"};
  const fs::path odd = dir.path() / ") 1 2 (";
  fs::create_symlink("/bin/sleep", odd);
  Child child({odd.string(), "600"}, {});
  ASSERT_GT(child.pid(), 0);
  ASSERT_TRUE(eventually(
      [&] {
        return argumentsOf(child.pid()) == std::vector<std::string>{odd.string(), "600"};
      },
      10s));
  auto stat = procStat(child.pid());
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->ppid, ::getpid());
  EXPECT_EQ(stat->pgrp, child.pid());
  EXPECT_TRUE(startedAtBootSeconds(child.pid()));
}

TEST(ProcessesTest, StatusFieldsAndSignalSets) {
  EXPECT_GT(statusField(::getpid(), "VmRSS"), 0);
  EXPECT_EQ(statusField(::getpid(), "NoSuchField"), -1);

  sigset_t usr2, before;
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr2, &before), 0);
  const SignalState state = signalStateIn(statusOf(::getpid()));
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  EXPECT_NE(state.blocked & (1ULL << (SIGUSR2 - 1)), 0U);
  EXPECT_EQ(state.ignored & (1ULL << (SIGUSR2 - 1)), 0U);

  const SignalState read = signalStateIn("SigBlk:\t0000000000010000\nSigIgn:\t0000000180000000\n");
  EXPECT_EQ(read.blocked, 1ULL << 16);
  EXPECT_EQ(read.ignored, (1ULL << 31) | (1ULL << 32));
  const SignalState missing = signalStateIn("Name:\tsh\n");
  EXPECT_EQ(missing.blocked, ~0ULL);
  EXPECT_EQ(missing.ignored, ~0ULL);
}

}  // namespace
}  // namespace tamsok::test_support
