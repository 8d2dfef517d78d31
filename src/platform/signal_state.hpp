// The signal state the program runs with, whatever its parent handed down: a parent may
// leave signals ignored or blocked, and both survive exec.
#pragma once

namespace tamsok::platform {

// Puts the dispositions the program relies on back to their defaults and ignores SIGPIPE
// (a tab that closes mid-response must never end the server), then unblocks every signal.
// SIGCHLD matters most: ignored, it makes the system reap our children itself, so waiting
// for a dialog or an opener fails with "No child processes". Dispositions the program does
// not rely on (a SIGHUP that nohup ignores) stay as they were inherited.
void resetInheritedSignalState();

}  // namespace tamsok::platform
