// Reading files by offset and handing file bytes to a socket without copying them through
// user space where the system allows it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tamsok::platform {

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
