// The connection's side of a held stream: waiting for the peer's close, sending what the
// ticker could not.
#include "http/held_stream.hpp"

#include <array>

#include "async/asio.hpp"
#include "async/tokens.hpp"
#include "http/socket_calls.hpp"

namespace tamsok::http {
namespace {

constexpr std::size_t kMaxStashed = 65536;  // bytes a client may send ahead during a stream

}  // namespace

bool stashIncoming(tcp::socket& socket, beast::flat_buffer& stash) {
  // Read on the stack first: mostly this finds the client's close, which needs no buffer.
  char bytes[4096];
  const SocketCall got = receiveNow(socket.native_handle(), bytes);
  if (got.wouldBlock()) return true;
  if (got.error || got.bytes == 0) return false;
  const std::size_t count = got.bytes;
  stash.commit(asio::buffer_copy(stash.prepare(count), asio::buffer(bytes, count)));
  return stash.size() <= kMaxStashed;  // beyond: not a well-behaved client
}

HeldStream::~HeldStream() {
  if (listing.ticker != nullptr) listing.ticker->remove(*this);
}

void HeldStream::wake() {
  // A connection being destroyed has left the list before it goes.
  auto self = owner_.lock();
  if (!self) return;
  asio::post(socket_.get_executor(), [self = std::move(self), this, ticker = listing.ticker] {
    if (!ticker->wakeStillDue(*this)) return;  // the stream has found out by itself
    boost::system::error_code ignored;
    socket_.cancel(ignored);
  });
}

asio::awaitable<void> HeldStream::hold(StreamTicker& ticker, Clock::time_point firstDue, Clock::duration period,
                                       std::weak_ptr<void> owner, bool& failed) {
  if (failed) co_return;
  owner_ = std::move(owner);
  ticker.add(*this, firstDue, period);
  for (;;) {
    auto [ec] = co_await socket_.async_wait(tcp::socket::wait_read, kAsTuple);
    std::size_t written = 0;
    const auto owed = ticker.takeOwed(*this, written);
    if (owed == Owed::failed) {
      failed = true;
      break;
    }
    if (owed == Owed::ended) break;
    if (owed == Owed::rest) {
      const std::array<asio::const_buffer, 1> rest{asio::buffer(piece_) + written};
      auto [writeEc, n] = co_await asio::async_write(socket_, rest, kAsTuple);
      if (writeEc) {
        failed = true;
        break;
      }
      ticker.addAgain(*this);
    } else if (ec && ec != asio::error::operation_aborted) {
      break;  // reset
    }
    // A wake-up may have come together with bytes or the client's close: look either way.
    if (!stashIncoming(socket_, stash_)) break;
  }
  ticker.remove(*this);
}

}  // namespace tamsok::http
