// The stream part of a connection: a response held open, its pieces written on time by the
// context's StreamTicker, until the client goes.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <boost/beast/core/flat_buffer.hpp>

#include "async/asio.hpp"
#include "http/request.hpp"
#include "http/stream_ticker.hpp"

namespace tamsok::http {

// Bytes that came while a held stream waits on its client, kept in `stash` for the next
// request; false: the client went away (or sent more than a well-behaved client would).
bool stashIncoming(tcp::socket& socket, beast::flat_buffer& stash);

// A held stream of one connection, which owns it beside the socket, the read buffer and
// the piece. Runs on the connection's executor; the ticker reaches it only through
// TickedStream.
class HeldStream final : public TickedStream {
 public:
  HeldStream(tcp::socket& socket, beast::flat_buffer& stash, const std::string& piece)
      : socket_(socket), stash_(stash), piece_(piece) {}
  ~HeldStream() override;

  // Lists the stream on `ticker` and waits until the client closes or resets the
  // connection or the ticker ends the stream (StreamTicker::endAll), sending what the
  // ticker could not; sets `failed` when a write fails, and does nothing when it is set
  // already. `owner` keeps the connection alive while a wake-up
  // is on its way to it.
  asio::awaitable<void> hold(StreamTicker& ticker, Clock::time_point firstDue, Clock::duration period,
                             std::weak_ptr<void> owner, bool& failed);

  [[nodiscard]] tcp::socket::native_handle_type socketHandle() const override { return socket_.native_handle(); }
  [[nodiscard]] std::string_view piece() const override { return piece_; }
  void wake() override;

 private:
  tcp::socket& socket_;
  beast::flat_buffer& stash_;
  const std::string& piece_;
  std::weak_ptr<void> owner_;
};

}  // namespace tamsok::http
