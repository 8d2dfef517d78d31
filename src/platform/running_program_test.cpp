#include "platform/running_program.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/processes.hpp"
#include "support/result_matchers.hpp"
#include "support/temp_dir.hpp"

namespace tamsok::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::eventually;
using test_support::HasErrorCause;
using test_support::IsOk;
using test_support::readFile;
using ::testing::StartsWith;

class RunningProgramTest : public ::testing::Test {
 protected:
  // A shell that runs the prelude, tells its pid (renamed into place, so never read
  // half-written), then runs the rest.
  [[nodiscard]] std::vector<std::string> tellsItsPidBetween(const std::string& prelude, const std::string& rest) const {
    return {"/bin/sh", "-c", prelude + "\necho $$ > \"$1/pid.tmp\"; mv \"$1/pid.tmp\" \"$1/pid\"\n" + rest, "sh",
            dir_.string()};
  }
  // The pid it told; -1 if it never did.
  [[nodiscard]] pid_t toldPid() const {
    if (!eventually([&] { return fs::exists(dir_ / "pid"); }, 10s)) return -1;
    return std::stoi(readFile(dir_ / "pid"));
  }
  // The state letter of /proc/PID/stat ('S' sleeping, 'T' stopped, 'Z' zombie); 0 if gone.
  static char state(pid_t pid) {
    auto stat = test_support::procStat(pid);
    return stat ? stat->state : '\0';
  }
  // Whether the pid is no child of ours any more: it ended and was collected.
  static bool collected(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD; }

  test_support::TempDir temp_{"running-program"};
  fs::path dir_ = temp_.path();
};

// A window that will not close when asked must not hold the launch: whatever the program
// does with the request to end and with the end of its input, the object's end returns,
// and leaves no zombie behind.
TEST_F(RunningProgramTest, EndsAndCollectsAProgramThatIgnoresTheRequestOrIsStopped) {
  struct Case {
    const char* name;
    std::string prelude, rest;  // before and after it tells its pid
    bool stopped;
  };
  const Case cases[] = {
      {"ends when asked", "", "exec sleep 600", false},
      {"ignores SIGTERM and goes on past the end of its input", "trap '' TERM", "cat > /dev/null; exec sleep 600",
       false},
      {"stopped", "", "exec sleep 600", true},
      {"stopped, ignoring SIGTERM", "trap '' TERM", "exec sleep 600", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "pid");
    std::optional<RunningProgram> program;
    {
      auto started = RunningProgram::start(tellsItsPidBetween(c.prelude, c.rest));
      ASSERT_THAT(started, IsOk());
      program.emplace(std::move(*started));
    }
    const pid_t pid = toldPid();
    ASSERT_GT(pid, 0);
    if (c.stopped) {
      ASSERT_EQ(::kill(pid, SIGSTOP), 0);
      ASSERT_TRUE(eventually([&] { return state(pid) == 'T'; }, 10s));
    }
    ASSERT_FALSE(collected(pid));  // ours, and still running

    auto ending = std::async(std::launch::async, [&] { program.reset(); });
    const bool returned = ending.wait_for(10s) == std::future_status::ready;
    if (!returned) ::kill(pid, SIGKILL);  // lets the destructor return, so the test can end
    ending.get();
    EXPECT_TRUE(returned) << "the destructor waited on the program";
    EXPECT_TRUE(collected(pid)) << "state " << state(pid);
  }
}

TEST_F(RunningProgramTest, OutputKeepsOnlyItsStartYetLetsTheProgramWriteOn) {
  // Far more than a pipe holds, then a mark that all of it was written, then a stay.
  auto started = RunningProgram::start(
      {"/bin/sh", "-c", "printf 'answer\\n'; head -c 300000 /dev/zero; : > \"$1/written\"; exec sleep 600", "sh",
       dir_.string()},
      {}, RunningProgram::Output::kept);
  ASSERT_THAT(started, IsOk());
  RunningProgram program = std::move(*started);
  EXPECT_TRUE(eventually(
      [&] {
        (void)program.output();
        return fs::exists(dir_ / "written");
      },
      10s))
      << "the program could not write all of its output";
  const std::string& output = program.output();
  EXPECT_EQ(output.size(), kOutputKept);
  EXPECT_THAT(output, StartsWith("answer\n"));
  EXPECT_EQ(output.find_first_not_of('\0', 7), std::string::npos);
}

TEST_F(RunningProgramTest, OutputOfAProgramThatEndedIsAllItWrote) {
  auto started = RunningProgram::start({"/bin/sh", "-c", "printf '취소\\n'"}, {}, RunningProgram::Output::kept);
  ASSERT_THAT(started, IsOk());
  RunningProgram program = std::move(*started);
  ASSERT_TRUE(eventually([&] { return program.ended().has_value(); }, 10s));
  EXPECT_EQ(exitCodeOf(*program.ended()), 0);
  EXPECT_EQ(program.output(), "취소\n");
}

// What is written to a running program's input arrives as it was written, while it runs;
// a program that reads nothing, or no longer runs, makes the write fail at once instead of
// holding the one who writes.
TEST_F(RunningProgramTest, InputTakesWritesWithoutEverWaiting) {
  const fs::path got = dir_ / "got";
  auto reader = RunningProgram::start({"/bin/sh", "-c", "exec cat > \"$0\"", got.string()});
  ASSERT_THAT(reader, IsOk());
  EXPECT_THAT(reader->writeInput("#first line\n"), IsOk());
  EXPECT_THAT(reader->writeInput("# second \\ line\n"), IsOk());
  EXPECT_TRUE(eventually([&] { return readFile(got) == "#first line\n# second \\ line\n"; }, 10s)) << readFile(got);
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
  ASSERT_TRUE(eventually([&] { return ended->ended().has_value(); }, 10s));
  const Status late = ended->writeInput("#too late\n");
  ::sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_THAT(late, HasErrorCause(std::errc::broken_pipe));
}

}  // namespace
}  // namespace tamsok::platform
