// Counting a process's open descriptors, to see that nothing was left behind, and running
// this process short of them.
#pragma once

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/types.h>

namespace tamsok::test_support {

// A TCP socket (IPv4 unless told), and a connection accepted on a listening one, that
// programs the tests start do not inherit (SOCK_CLOEXEC where the system has it); -1 on
// failure.
int socketNotInherited(int family = AF_INET);
int acceptNotInherited(int listener);

// Open descriptors of this process (the directory handle used to count is left out), or
// -1 when they cannot be listed.
int openDescriptorCount();
// Open descriptors of another process, or -1 when they cannot be listed (it has gone).
int openDescriptorCount(pid_t pid);

// Whether this build cannot run short of descriptors without false reports: UBSan's vptr
// check (built with ASan in the sanitizer presets) reads memory through a pipe of its own
// and, when it cannot make one, reports a mismatch that is not there.
inline constexpr bool kSanitizerNeedsDescriptors =
#if defined(__SANITIZE_ADDRESS__)
    true;
#else
    false;
#endif
inline constexpr const char* kSanitizerNeedsDescriptorsReason =
    "UBSan's vptr check needs free descriptors of its own and reports false faults without them";

// Lowers this process's soft descriptor limit, for as long as it lives, so that exactly
// `free` descriptors can still be opened: the lowest ones not in use. Only for a test that
// runs no other thread which opens descriptors meanwhile.
class DescriptorShortage {
 public:
  explicit DescriptorShortage(int free);
  ~DescriptorShortage();
  DescriptorShortage(const DescriptorShortage&) = delete;
  DescriptorShortage& operator=(const DescriptorShortage&) = delete;

  [[nodiscard]] bool applied() const { return applied_; }

 private:
  rlimit before_{};
  bool applied_ = false;
};

}  // namespace tamsok::test_support
