// The linger before a connection closes: its limits, and the read that drops what still comes.
#include "http/graceful_close.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>

#include <boost/beast/core/error.hpp>

#include "async/tokens.hpp"

namespace tamsok::http {
namespace {

// After an answer that ends the connection, input still arriving is read and dropped for a
// while, so that the close does not reset the connection and destroy answers in flight.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::uint64_t kLingerBytes = std::uint64_t{1024} * 1024;
constexpr std::size_t kLingerReadSize = 16384;  // most bytes asked of one read while lingering

}  // namespace

asio::awaitable<void> closeGracefully(tcp::socket& socket, beast::flat_buffer& buffer, ReadDeadline& deadline,
                                      std::shared_ptr<void> owner) {
  beast::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  buffer.clear();
  // The deadline closes the socket, which ends the read.
  deadline.set(ReadDeadline::Clock::now() + kLingerTime, owner);
  std::uint64_t drained = 0;
  while (drained < kLingerBytes) {
    auto [ec, n] = co_await socket.async_read_some(buffer.prepare(kLingerReadSize), kAsTuple);
    if (ec) break;
    drained += n;
  }
  closeNow(socket, deadline);
}

void closeNow(tcp::socket& socket, ReadDeadline& deadline) {
  deadline.clear();
  beast::error_code ignored;
  socket.close(ignored);
}

}  // namespace tamsok::http
