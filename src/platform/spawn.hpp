// What every way of running a program here shares: the spawn itself (posix_spawn with a
// clean signal state and only the descriptors set up for the child), the pipes to it, and
// collecting its end. For process.cpp and running_program.cpp; nothing else starts programs.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "platform/child_state.hpp"
#include "platform/unique_fd.hpp"

namespace tamsok::platform {

// The file actions and attributes of one spawn, released on every path.
class SpawnPlan {
 public:
  SpawnPlan();
  ~SpawnPlan();
  SpawnPlan(const SpawnPlan&) = delete;
  SpawnPlan& operator=(const SpawnPlan&) = delete;

  void nullDevice(int fd, int flags);
  void nullStandardStreams();
  void moveTo(int from, int to);
  void newSession() { flags_ |= POSIX_SPAWN_SETSID; }

  // Starts argv[0] with our environment, changed as given; the plan's last steps reset the
  // signal state and close every descriptor above 2, including any we inherited without
  // close-on-exec ourselves.
  Result<pid_t> spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environmentChanges = {});

 private:
  void note(int rc) {
    if (rc != 0 && setupFailure_ == 0) setupFailure_ = rc;
  }
  void closeOtherDescriptors();

  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attr_{};
  int initFailure_ = 0;
  int setupFailure_ = 0;
  int flags_ = 0;
};

// A pipe whose ends are close-on-exec and above 2, so that moving the write end onto the
// child's 1 or 2 can never overwrite the other pipe even when we were started without
// standard streams: {read end, write end}.
Result<std::pair<UniqueFd, UniqueFd>> makePipe();

// Makes reads of fd return at once when it holds nothing.
Status makeNonBlocking(int fd);

// One read of a non-blocking pipe, appended to `kept` as far as it stays within `bound`
// bytes; the rest is read all the same and dropped, so that the writer never waits on us.
// How many bytes were read: 0 when the pipe held nothing, or has ended or cannot be read
// any more, and then it is closed.
std::size_t readKeepingAtMost(UniqueFd& pipe, std::string& kept, std::size_t bound);

// Waits for the child and gives its raw wait status.
Result<int> reap(pid_t pid);

// The child once it has ended, or still running at the deadline.
Result<ChildState> reapBy(pid_t pid, std::chrono::steady_clock::time_point deadline);

// The child as it is now, without waiting.
Result<ChildState> reapIfEnded(pid_t pid);

// How a raw wait status reads as the result of runAndWait.
Status endOf(int status);

}  // namespace tamsok::platform
