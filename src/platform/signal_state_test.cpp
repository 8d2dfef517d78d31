#include "platform/signal_state.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tamsok::platform {
namespace {

// What a child inherits from a careless parent, reset in that child (signal state is
// process-wide, so the test's own stays untouched); the child's exit status tells.
TEST(SignalState, InheritedIgnoredChildSignalAndMaskAreReset) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGCHLD, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);  // as nohup leaves it: not ours to change
    sigset_t all;
    sigfillset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);

    resetInheritedSignalState();

    auto disposition = [](int signal) {
      struct sigaction now {};
      ::sigaction(signal, nullptr, &now);
      return now.sa_handler;
    };
    sigset_t blocked;
    ::sigprocmask(SIG_SETMASK, nullptr, &blocked);
    int faults = 0;
    if (disposition(SIGCHLD) != SIG_DFL) faults |= 1;
    if (disposition(SIGPIPE) != SIG_IGN) faults |= 2;
    if (disposition(SIGHUP) != SIG_IGN) faults |= 4;
    for (int signal = 1; signal < NSIG; ++signal) {
      if (sigismember(&blocked, signal) == 1) faults |= 8;
    }
    ::_exit(faults);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: SIGCHLD not default, 2: SIGPIPE not ignored, 4: SIGHUP changed, 8: a signal "
                                       "still blocked";
}

}  // namespace
}  // namespace tamsok::platform
