// Reading files by their descriptors, the same on every system; what looks at files and
// opens them is the system's own (file_io_posix.cpp, file_io_windows.cpp).
#include "platform/file_io.hpp"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace tamsok::platform {
namespace {

// One read of up to `size` bytes from the descriptor's position; -1 with errno on failure.
// Windows' C runtime counts in an int.
long long readSome(int fd, char* out, std::size_t size) {
#ifdef _WIN32
  return ::_read(fd, out, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
#else
  return ::read(fd, out, size);
#endif
}

}  // namespace

Result<std::string> readUpTo(int fd, std::size_t limit) {
  // Read in pieces rather than into a buffer of the whole limit: the limit is a ceiling,
  // and most files are far below it.
  std::string bytes;
  char piece[65536];
  while (bytes.size() < limit) {
    const long long n = readSome(fd, piece, std::min(sizeof piece, limit - bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::fromErrno(errno, "read");
    if (n == 0) break;
    bytes.append(piece, static_cast<std::size_t>(n));
  }
  return bytes;
}

Status forEachLine(int fd, std::size_t maxLength, const std::function<Status(std::string_view line)>& each) {
  const auto tooLong = [maxLength] {
    return Error("a line longer than " + std::to_string(maxLength) + " bytes",
                 std::make_error_code(std::errc::value_too_large));
  };
  std::string begun;  // the start of a line that the next piece goes on with
  char piece[65536];
  for (;;) {
    const long long n = readSome(fd, piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::fromErrno(errno, "read");
    if (n == 0) break;
    std::string_view rest(piece, static_cast<std::size_t>(n));
    for (auto end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
      std::string_view line = rest.substr(0, end);
      rest.remove_prefix(end + 1);
      if (begun.size() + line.size() > maxLength) return tooLong();
      if (!begun.empty()) line = begun.append(line);
      Status taken = each(line);
      begun.clear();
      if (!taken) return taken;
    }
    if (begun.size() + rest.size() > maxLength) return tooLong();
    begun.append(rest);
  }
  if (!begun.empty()) return each(begun);
  return {};
}

bool readFullyAt(int fd, char* out, std::size_t length, std::uint64_t offset) {
  return readAt(fd, out, length, offset) == length;
}

Result<FileContent> readRegularFile(const std::string& path, std::size_t limit) {
  const auto file = openForReading(path);
  if (!file) return file.error();
  return readRegularFile(file->get(), path, limit);
}

}  // namespace tamsok::platform
