// The confined walk. A stack of open directory descriptors stands for the current position,
// so ".." is resolved by popping it, never by the kernel, and can never climb above the
// root. Link targets are spliced into the queue of remaining elements.
#include "platform/confined_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <vector>

namespace tamsok::platform {
namespace {

void pushElements(std::deque<std::string>& queue, std::string_view path) {
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string_view::npos) next = path.size();
    std::string_view part = path.substr(pos, next - pos);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    pos = next + 1;
  }
  queue.insert(queue.begin(), parts.begin(), parts.end());
}

Error refused(std::string_view path, int err) { return Error::fromErrno(err, "open " + std::string(path)); }

}  // namespace

Result<ConfinedDir> ConfinedDir::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Error::fromErrno(errno, "open " + path);
  return ConfinedDir(UniqueFd(fd));
}

Result<UniqueFd> ConfinedDir::openFile(std::string_view relativePath) const {
  if (relativePath.empty()) return refused(relativePath, ENOENT);
  if (relativePath.front() == '/') return refused(relativePath, EACCES);

  std::deque<std::string> pending;
  pushElements(pending, relativePath);
  std::vector<UniqueFd> stack;  // directories below the root; the root itself is dir_
  auto current = [&] { return stack.empty() ? dir_.get() : stack.back().get(); };
  int linksFollowed = 0;

  while (!pending.empty()) {
    std::string name = std::move(pending.front());
    pending.pop_front();
    if (name == "..") {
      if (stack.empty()) return refused(relativePath, EACCES);
      stack.pop_back();
      continue;
    }
    const bool last = pending.empty();
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | (last ? O_NONBLOCK : O_DIRECTORY);
    int fd = ::openat(current(), name.c_str(), flags);
    if (fd >= 0) {
      if (last) return UniqueFd(fd);
      stack.emplace_back(fd);
      continue;
    }
    const int openErr = errno;
    // O_NOFOLLOW reports a link as ELOOP (and as ENOTDIR together with O_DIRECTORY).
    if (openErr != ELOOP && openErr != ENOTDIR && openErr != EMLINK) return refused(relativePath, openErr);
    char target[4096];
    ssize_t n = ::readlinkat(current(), name.c_str(), target, sizeof target);
    if (n < 0) return refused(relativePath, openErr);
    if (n == static_cast<ssize_t>(sizeof target)) return refused(relativePath, ENAMETOOLONG);
    if (++linksFollowed > kMaxLinks) return refused(relativePath, ELOOP);
    std::string_view linkTarget(target, static_cast<size_t>(n));
    if (linkTarget.empty() || linkTarget.front() == '/') return refused(relativePath, EACCES);
    pushElements(pending, linkTarget);
    if (pending.empty()) return refused(relativePath, EISDIR);  // a link to "." names a directory
  }
  // The path named a directory (for example "a/.."): hand out a descriptor on it so
  // that the caller's type check refuses it like any other directory.
  int fd = ::openat(current(), ".", O_RDONLY | O_CLOEXEC | O_DIRECTORY);
  if (fd < 0) return refused(relativePath, errno);
  return UniqueFd(fd);
}

Result<std::string> ConfinedDir::readFile(std::string_view relativePath) const {
  auto file = openFile(relativePath);
  if (!file) return std::move(file).error();
  struct stat st {};
  if (::fstat(file->get(), &st) != 0) return Error::fromErrno(errno, "stat " + std::string(relativePath));
  if (S_ISDIR(st.st_mode)) return Error::fromErrno(EISDIR, "read " + std::string(relativePath));
  // The file was opened non-blocking; reading a regular file is unaffected by that.
  std::string content;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(file->get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::fromErrno(errno, "read " + std::string(relativePath));
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  return content;
}

}  // namespace tamsok::platform
