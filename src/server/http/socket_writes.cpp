#include "http/socket_writes.hpp"

#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <cerrno>
#include <vector>

#include "async/asio.hpp"
#include "async/tokens.hpp"
#include "platform/file_io.hpp"

namespace tamsok::http {
namespace {

// MSG_MORE (Linux) holds a part-filled packet back for the bytes the kernel sends next;
// without it they go out at once.
int sendFlags([[maybe_unused]] MoreFollows more) {
#ifdef MSG_MORE
  if (more == MoreFollows::yes) return MSG_NOSIGNAL | MSG_MORE;
#endif
  return MSG_NOSIGNAL;
}

asio::awaitable<bool> finished(bool ok) { co_return ok; }

// The bytes the socket did not take at once, written as it makes room.
asio::awaitable<bool> writeRest(tcp::socket& socket, std::vector<asio::const_buffer> rest) {
  auto [ec, written] = co_await asio::async_write(socket, rest, kAsTuple);
  co_return !ec;
}

}  // namespace

// No coroutine: the sendmsg, which nearly always takes everything, is made at once, and only
// what is left of the write waits in a frame (the held path's rule, http/handler.hpp).
asio::awaitable<bool> writeAllTo(tcp::socket& socket, std::span<const asio::const_buffer> buffers, MoreFollows more) {
  std::array<iovec, 4> iov{};
  std::size_t count = 0;
  std::size_t total = 0;
  for (const auto& b : buffers) {
    if (b.size() == 0) continue;
    iov.at(count++) = {const_cast<void*>(b.data()), b.size()};
    total += b.size();
  }
  if (total == 0) return finished(true);
  msghdr msg{};
  msg.msg_iov = iov.data();
  msg.msg_iovlen = count;
  ssize_t n;
  do {
    n = ::sendmsg(socket.native_handle(), &msg, sendFlags(more));
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(total)) return finished(true);
  if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return finished(false);
  std::size_t skip = n < 0 ? 0 : static_cast<std::size_t>(n);
  std::vector<asio::const_buffer> rest;
  for (std::size_t i = 0; i < count; ++i) {
    if (skip >= iov[i].iov_len) {
      skip -= iov[i].iov_len;
      continue;
    }
    rest.emplace_back(static_cast<const char*>(iov[i].iov_base) + skip, iov[i].iov_len - skip);
    skip = 0;
  }
  return writeRest(socket, std::move(rest));
}

asio::awaitable<std::uint64_t> sendFileTo(tcp::socket& socket, int fd, std::uint64_t offset, std::uint64_t length) {
  std::uint64_t sent = 0;
  while (sent < length) {
    const auto chunk = platform::sendFileChunk(socket.native_handle(), fd, offset + sent, length - sent);
    if (chunk.wouldBlock) {
      if (auto [ec] = co_await socket.async_wait(tcp::socket::wait_write, kAsTuple); ec) break;
      continue;
    }
    if (chunk.bytes == 0) break;  // an error, or the file ended early
    sent += chunk.bytes;
  }
  co_return sent;
}

}  // namespace tamsok::http
