// Looking at files (kind, identity, size), opening and reading them whole, by offset, up to
// a limit or line by line, and handing file bytes to a socket without copying them through user space where
// the system allows it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/unique_fd.hpp"

namespace tamsok::platform {

// What tells one file from another: its device and inode numbers, on Windows the volume's
// serial number and the file's index on it. Every name that reaches the same file (a hard
// link, a letter case that the file system ignores, a link followed, a short 8.3 name) gives
// the same identity; a file written anew and renamed into place gives another. The fields
// are 64 bits wide everywhere: MinGW's ino_t has 16, too few for a file index.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the file the path leads to, links followed; nothing when the path leads
// nowhere (missing, a dangling link, a folder on the way that cannot be searched).
std::optional<FileIdentity> fileIdentity(const std::string& path);

// What a path itself names. `none`: nothing there, or the path cannot be looked at.
enum class FileKind { none, regular, directory, symlink, other };

// The kind of the path's last element, a symbolic link not followed: a link is `symlink`
// wherever it points, so a check cannot be led elsewhere (a path that ends in "/" is the
// exception the system makes: it goes through a link). Named pipes, devices and sockets are
// `other`.
FileKind fileKindNoFollow(const std::string& path);

// Opens the path for reading, links followed. Non-blocking, so that a named pipe in a file's
// place cannot stall the open or a read waiting for a writer; for a regular file the flag
// changes nothing. On Windows the file may be renamed, replaced or deleted while it is open,
// as on the other systems, and the descriptor is not inherited. The error is "open PATH"
// with the system's cause.
Result<UniqueFd> openForReading(const std::string& path);

// Up to `limit` bytes read from the descriptor's position: fewer only when the file ends
// first. An interrupted read is retried; any other failed read is an error ("read").
Result<std::string> readUpTo(int fd, std::size_t limit);

// Hands `each` every line from the descriptor's position to the end of the file, without its
// line feed; the last one too when no line feed ends it. Memory stays that of one piece read
// and one line, whatever the file's size. A line longer than `maxLength` bytes ends the read
// with an error (cause value_too_large), as does a failed read ("read") or the first error
// `each` returns, which comes back unchanged.
Status forEachLine(int fd, std::size_t maxLength, const std::function<Status(std::string_view line)>& each);

// What serving a regular file needs to know of it.
struct RegularFileStatus {
  FileIdentity identity;
  std::uint64_t size = 0;
  std::time_t modified = 0;  // last modification, in seconds
};

// The status of the file open as `fd`; nothing when it cannot be had or the file is not a
// regular one (a directory, a named pipe, a device).
std::optional<RegularFileStatus> regularFileStatus(int fd);

// The offset of the end of the file open as `fd`, its size for a regular file. The
// descriptor's position moves there: for callers that name every read's offset (readAt).
// Nothing when the descriptor cannot seek (a pipe, a socket).
std::optional<std::uint64_t> sizeBySeekingEnd(int fd);

// A file as it is at one moment: the file itself, and what a write in place changes. An
// install that copies over an existing file keeps its identity but not its size and
// modification time (to the nanosecond where the file system keeps them).
struct FileStamp {
  FileIdentity identity;
  std::uint64_t size = 0;
  std::int64_t modifiedNanoseconds = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

#ifdef _WIN32
// The stamp of the file `info` describes (GetFileInformationByHandle's).
FileStamp fileStamp(const struct _BY_HANDLE_FILE_INFORMATION& info);
#else
// The stamp of the file `st` describes.
FileStamp fileStamp(const struct stat& st);
#endif

// A whole file's bytes and the file they were read from, as it was before the read.
struct FileContent {
  std::string bytes;
  FileStamp stamp;
};

// The whole of the regular file open as `fd`, of at most `limit` bytes; `name` names it in
// the errors ("read NAME: …"). A directory, a named pipe, a device or a larger file is
// refused unread.
Result<FileContent> readRegularFile(int fd, std::string_view name, std::size_t limit);
// The same for a file named by its path, links followed.
Result<FileContent> readRegularFile(const std::string& path, std::size_t limit);

// Reads up to `length` bytes at `offset` and gives how many it read: fewer when the file
// ends first or a read fails. An interrupted read is retried. The descriptor's position is
// left alone, except on Windows, where a read at an offset moves it past the bytes read.
std::size_t readAt(int fd, char* out, std::size_t length, std::uint64_t offset);

// Reads exactly `length` bytes at `offset`; false on an error or when the file ends first.
bool readFullyAt(int fd, char* out, std::size_t length, std::uint64_t offset);

struct SendFileResult {
  std::uint64_t bytes = 0;  // 0 without wouldBlock: an error, or the file ended early
  bool wouldBlock = false;  // the non-blocking socket is full: wait until writable
};

// True where sendFileChunk works; elsewhere callers copy through a bounded buffer. Linux
// only: macOS has no sendfile that fits, and Windows' TransmitFile takes a socket handle and
// an overlapped write of Asio's own, which the server does not hand over yet.
extern const bool kHaveSendFile;

// Sends up to `length` bytes of `fd` from `offset` to the non-blocking socket.
SendFileResult sendFileChunk(int socket, int fd, std::uint64_t offset, std::uint64_t length);

}  // namespace tamsok::platform
