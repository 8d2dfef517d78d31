// A directory handle through which every open stays inside the directory. Paths are walked
// one element at a time with openat(O_NOFOLLOW), so neither ".." nor a symbolic link can
// lead out, and a directory swapped for a link between two opens is caught on the next.
// Folders on the way need only search permission. Windows walks the paths in its own way
// (confined_dir_windows.cpp): it refuses every link rather than following those that stay
// inside, and any path whose meaning there is not that of its elements (windowsPathRefusal).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/file_io.hpp"
#include "platform/unique_fd.hpp"

namespace tamsok::platform {

class ConfinedDir {
 public:
  // Opens the directory itself (the path may pass through links; it is the user's own).
  static Result<ConfinedDir> open(const std::string& path);

  // Opens a file for reading. Refused: an absolute path, ".." above the directory, a link
  // with an absolute target or one whose target leaves the directory, more than
  // kMaxLinks links. The file is opened non-blocking so that a named pipe cannot stall
  // the caller; its type is the caller's to check. Windows refuses a link of any kind, a
  // folder and a device too.
  [[nodiscard]] Result<UniqueFd> openFile(std::string_view relativePath) const;

  // Reads a whole regular file of at most `limit` bytes opened through this handle. A
  // directory, a named pipe, a device or a larger file is refused; none of them is read.
  [[nodiscard]] Result<FileContent> readFile(std::string_view relativePath, std::size_t limit) const;

  // Whether `name`, an entry of the directory itself, still leads to the file `stamp`
  // names, unchanged: the same file, neither resized nor modified since. It looks, never
  // opens: a link is followed wherever it points, since only the file at its end is
  // compared. False when the entry is gone, or the directory is.
  [[nodiscard]] bool stillHolds(std::string_view name, const FileStamp& stamp) const;

  [[nodiscard]] int fd() const { return dir_.get(); }

  static constexpr int kMaxLinks = 40;

 private:
  explicit ConfinedDir(UniqueFd dir) : dir_(std::move(dir)) {}
  UniqueFd dir_;
};

}  // namespace tamsok::platform
