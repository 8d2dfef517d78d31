// One launch at a time for each user. A second launch while the first waits on the user (a
// double click, a second click on a slow start) would stack an identical dialog exactly on
// the first, then a second wait window and a second tab; holding this lock, the first goes
// on alone and the second ends at once.
#pragma once

#include <string>

#include "base/result.hpp"
#include "platform/unique_fd.hpp"

namespace tamsok::platform {

class LaunchLock {
 public:
  // Takes the lock on the file at path (made, for this user only, when missing) without
  // waiting: a lock that is held, or one that is not when another holder has it. Errors:
  // the file cannot be opened or locked, is a symbolic link, or belongs to another user
  // (who could hold it forever in a shared folder).
  static Result<LaunchLock> tryTake(const std::string& path);

  // A lock not held.
  LaunchLock() = default;

  [[nodiscard]] bool held() const { return file_.valid(); }
  void release() { file_.reset(); }

  // Released when the object goes, on every path. The descriptor is closed on exec (on
  // Windows its handle is not inherited), so no program this one starts (the detached
  // server above all) keeps the lock after it.
  LaunchLock(LaunchLock&&) noexcept = default;
  LaunchLock& operator=(LaunchLock&&) noexcept = default;
  LaunchLock(const LaunchLock&) = delete;
  LaunchLock& operator=(const LaunchLock&) = delete;
  ~LaunchLock() = default;

 private:
  explicit LaunchLock(UniqueFd file) : file_(std::move(file)) {}

  UniqueFd file_;
};

// This user's launch lock file: in XDG_RUNTIME_DIR (the user's own folder), else in TMPDIR
// (a Mac's is the user's own), else in /tmp. The last two may be shared by every user, so
// the name carries the user id. On Windows in %LOCALAPPDATA%\Tamso-K (made when missing),
// else in the user's temporary folder; a link in the file's place is refused there too.
std::string launchLockPath();

}  // namespace tamsok::platform
