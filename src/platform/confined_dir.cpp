// The confined walk. A stack of open directory descriptors stands for the current position,
// so ".." is resolved by popping it, never by the kernel, and can never climb above the
// root. The remaining elements are read from the path in place; a link's target is put in
// front of them, which is the only time the walk copies anything.
#include "platform/confined_dir.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

#include <boost/container/small_vector.hpp>

namespace tamsok::platform {
namespace {

// Folders on the way to a file are passed through, never read, so a folder the user may
// only search (mode --x) does not stop the walk: O_PATH on Linux, O_SEARCH where the system
// has it, and a read-only open where neither exists.
#if defined(O_PATH)
constexpr int kPassThrough = O_PATH;
#elif defined(O_SEARCH)
constexpr int kPassThrough = O_SEARCH;
#else
constexpr int kPassThrough = O_RDONLY;
#endif

// The next element of `rest` (empty elements and "." skipped), which is advanced past it;
// empty when none is left.
std::string_view nextElement(std::string_view& rest) {
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
    if (!part.empty() && part != ".") return part;
  }
  return {};
}

bool hasElements(std::string_view rest) { return !nextElement(rest).empty(); }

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

  std::string_view rest = relativePath;  // the elements still to walk
  std::string spliced;                   // holds `rest` once a link's target has been put in front
  // Directories below the root; the root itself is dir_. Studio paths are shallow.
  boost::container::small_vector<UniqueFd, 8> stack;
  auto current = [&] { return stack.empty() ? dir_.get() : stack.back().get(); };
  int linksFollowed = 0;
  char name[NAME_MAX + 1];

  for (std::string_view element = nextElement(rest); !element.empty(); element = nextElement(rest)) {
    if (element == "..") {
      if (stack.empty()) return refused(relativePath, EACCES);
      stack.pop_back();
      continue;
    }
    if (element.size() > NAME_MAX) return refused(relativePath, ENAMETOOLONG);
    std::memcpy(name, element.data(), element.size());
    name[element.size()] = '\0';
    const bool last = !hasElements(rest);
    // With O_DIRECTORY a link on the way fails (ENOTDIR) rather than opening as itself.
    const int flags = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | (last ? O_RDONLY | O_NONBLOCK : kPassThrough | O_DIRECTORY);
    int fd = ::openat(current(), name, flags);
    if (fd >= 0) {
      if (last) return UniqueFd(fd);
      stack.emplace_back(fd);
      continue;
    }
    const int openErr = errno;
    // O_NOFOLLOW reports a link as ELOOP (and as ENOTDIR together with O_DIRECTORY).
    if (openErr != ELOOP && openErr != ENOTDIR && openErr != EMLINK) return refused(relativePath, openErr);
    char target[4096];
    ssize_t n = ::readlinkat(current(), name, target, sizeof target);
    if (n < 0) return refused(relativePath, openErr);
    if (n == static_cast<ssize_t>(sizeof target)) return refused(relativePath, ENAMETOOLONG);
    if (++linksFollowed > kMaxLinks) return refused(relativePath, ELOOP);
    std::string_view linkTarget(target, static_cast<size_t>(n));
    if (linkTarget.empty() || linkTarget.front() == '/') return refused(relativePath, EACCES);
    std::string joined;
    joined.reserve(linkTarget.size() + 1 + rest.size());
    joined.append(linkTarget).append("/").append(rest);
    spliced = std::move(joined);
    rest = spliced;
    if (!hasElements(rest)) return refused(relativePath, EISDIR);  // a link to "." names a directory
  }
  // The path named a directory (for example "a/.."): hand out a descriptor on it so
  // that the caller's type check refuses it like any other directory.
  int fd = ::openat(current(), ".", O_RDONLY | O_CLOEXEC | O_DIRECTORY);
  if (fd < 0) return refused(relativePath, errno);
  return UniqueFd(fd);
}

Result<FileContent> ConfinedDir::readFile(std::string_view relativePath, std::size_t limit) const {
  auto file = openFile(relativePath);
  if (!file) return std::move(file).error();
  return readRegularFile(file->get(), relativePath, limit);
}

bool ConfinedDir::stillHolds(std::string_view name, const FileStamp& stamp) const {
  struct stat st {};
  const std::string entry(name);
  return ::fstatat(dir_.get(), entry.c_str(), &st, 0) == 0 && fileStamp(st) == stamp;
}

}  // namespace tamsok::platform
