#include "platform/signal_state.hpp"

#include <signal.h>

namespace tamsok::platform {

void resetInheritedSignalState() {
  ::signal(SIGCHLD, SIG_DFL);
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace tamsok::platform
