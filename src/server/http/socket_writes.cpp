#include "http/socket_writes.hpp"

#include <array>
#include <vector>

#include "async/asio.hpp"
#include "async/tokens.hpp"
#include "http/socket_calls.hpp"
#include "platform/file_io.hpp"

namespace tamsok::http {
namespace {

asio::awaitable<bool> finished(bool ok) { co_return ok; }

// The bytes the socket did not take at once, written as it makes room.
asio::awaitable<bool> writeRest(tcp::socket& socket, std::vector<asio::const_buffer> rest) {
  auto [ec, written] = co_await asio::async_write(socket, rest, kAsTuple);
  co_return !ec;
}

}  // namespace

// No coroutine: the write, which nearly always takes everything, is made at once, and only
// what is left of it waits in a frame (the held path's rule, http/handler.hpp).
asio::awaitable<bool> writeAllTo(tcp::socket& socket, std::span<const asio::const_buffer> buffers, MoreFollows more) {
  std::array<asio::const_buffer, kMaxGathered> given{};
  std::size_t count = 0;
  std::size_t total = 0;
  for (const auto& b : buffers) {
    if (b.size() == 0) continue;
    given.at(count++) = b;
    total += b.size();
  }
  if (total == 0) return finished(true);
  const std::span<const asio::const_buffer> nonEmpty(given.data(), count);
  const SocketCall call = sendGathered(socket.native_handle(), nonEmpty, more);
  if (call.bytes == total) return finished(true);
  if (call.error && !call.wouldBlock()) return finished(false);
  std::size_t skip = call.bytes;
  std::vector<asio::const_buffer> rest;
  for (const auto& b : nonEmpty) {
    if (skip >= b.size()) {
      skip -= b.size();
      continue;
    }
    rest.push_back(b + skip);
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
