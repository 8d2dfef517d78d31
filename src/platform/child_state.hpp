// What a look at a child program found, on every system.
#pragma once

namespace tamsok::platform {

// Still running, or ended (and collected) with its raw wait status (see <sys/wait.h>; on
// Windows its exit code, which is all a Windows program's end tells). A type of its own, so
// that a caller says which it asks: a Result's own test only tells that the look did not
// fail.
class ChildState {
 public:
  static ChildState stillRunning() { return {false, 0}; }
  static ChildState endedWith(int waitStatus) { return {true, waitStatus}; }

  [[nodiscard]] bool ended() const { return ended_; }
  [[nodiscard]] int waitStatus() const { return waitStatus_; }  // 0 while it runs
  bool operator==(const ChildState&) const = default;

 private:
  ChildState(bool ended, int waitStatus) : ended_(ended), waitStatus_(waitStatus) {}

  bool ended_;
  int waitStatus_;
};

}  // namespace tamsok::platform
