// Reading files whole or by offset, and handing file bytes to a socket without copying them
// through user space where the system allows it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tamsok::platform {

// What tells one file from another: its device and inode numbers. Every name that reaches
// the same file (a hard link, a letter case that the file system ignores, a link followed)
// gives the same identity; a file written anew and renamed into place gives another.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// A whole file's bytes and the file they were read from.
struct FileContent {
  std::string bytes;
  FileIdentity identity;
};

// The whole of the regular file open as `fd`, of at most `limit` bytes; `name` names it in
// the errors ("read NAME: …"). A directory, a named pipe, a device or a larger file is
// refused unread.
Result<FileContent> readRegularFile(int fd, std::string_view name, std::size_t limit);
// The same for a file named by its path, links followed.
Result<FileContent> readRegularFile(const std::string& path, std::size_t limit);

// Reads up to `length` bytes at `offset` and gives how many it read: fewer when the file
// ends first or a read fails. An interrupted read is retried.
std::size_t readAt(int fd, char* out, std::size_t length, std::uint64_t offset);

// Reads exactly `length` bytes at `offset`; false on an error or when the file ends first.
bool readFullyAt(int fd, char* out, std::size_t length, std::uint64_t offset);

struct SendFileResult {
  std::uint64_t bytes = 0;  // 0 without wouldBlock: an error, or the file ended early
  bool wouldBlock = false;  // the non-blocking socket is full: wait until writable
};

// True where sendFileChunk works; elsewhere callers copy through a bounded buffer.
extern const bool kHaveSendFile;

// Sends up to `length` bytes of `fd` from `offset` to the non-blocking socket.
SendFileResult sendFileChunk(int socket, int fd, std::uint64_t offset, std::uint64_t length);

}  // namespace tamsok::platform
