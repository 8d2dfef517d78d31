// Counting a process's open descriptors, to see that nothing was left behind.
#pragma once

#include <sys/types.h>

namespace tamsok::test_support {

// Open descriptors of this process (the directory handle used to count is left out), or
// -1 when they cannot be listed.
int openDescriptorCount();
// Open descriptors of another process, or -1 when they cannot be listed (it has gone).
int openDescriptorCount(pid_t pid);

}  // namespace tamsok::test_support
