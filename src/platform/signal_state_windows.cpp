// Windows hands a child no signal state: a new process starts with the C runtime's default
// handlers whatever its parent had, and nothing of it can be blocked or left ignored. A
// write to a pipe or socket whose reader is gone fails with an error and raises nothing, and
// there is no SIGCHLD whose disposition could take a child's end from us. So there is
// nothing to reset.
#include "platform/signal_state.hpp"

namespace tamsok::platform {

void resetInheritedSignalState() {}

}  // namespace tamsok::platform
