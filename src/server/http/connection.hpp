// One accepted connection of the HTTP facility: its request loop with the header and
// keep-alive time limits, its deadline timer, and the writes its responses go out by.
#pragma once

#include <chrono>
#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>

#include "http/discarded_body.hpp"
#include "http/handler.hpp"
#include "http/held_stream.hpp"
#include "http/request.hpp"
#include "http/response_fields.hpp"
#include "http/response_writer.hpp"

namespace tamsok::server {

struct ServerLimits {
  std::chrono::steady_clock::duration readHeader = std::chrono::seconds(5);
  std::chrono::steady_clock::duration idleKeepAlive = std::chrono::seconds(60);
  // The wall clock that "Date" is read from; tests set one of their own.
  std::time_t (*wallClock)() = [] { return std::time(nullptr); };
};

// Serves the requests of one accepted connection until it closes: the same code the
// listener runs for each connection. The socket's executor must be a context run by one
// thread or a strand.
asio::awaitable<void> serveConnection(tcp::socket socket, Handler& handler, ServerLimits limits = {});

// One accepted connection and its request loop. Everything here runs on the connection's
// executor: a context of its own thread, or a strand. Its ResponseWriter writes through it
// as a ResponseChannel; a held stream is its HeldStream, which the context's ticker sees.
class Connection final : public ResponseChannel, public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket s, Handler& handler, const ServerLimits& limits)
      : socket_(std::move(s)), handler_(handler), limits_(limits), timer_(socket_.get_executor()) {}

  // The request loop; `self` keeps the connection alive while it runs.
  asio::awaitable<void> run(std::shared_ptr<Connection> self);

  [[nodiscard]] ResponseFields& responseFields() override { return fields_; }
  [[nodiscard]] std::string& outputBuffer() override { return out_; }
  [[nodiscard]] tcp::socket& socket() override { return socket_; }
  [[nodiscard]] std::time_t wallClock() const override { return limits_.wallClock(); }
  asio::awaitable<bool> writeAll(std::span<const asio::const_buffer> buffers, MoreFollows more) override;
  asio::awaitable<bool> clientGoneBefore(Clock::time_point until) override;
  // The request's header, the read buffer and the response fields are given back first: a
  // stream may stay open for days.
  asio::awaitable<void> holdStream(std::string piece, Clock::time_point firstDue, Clock::duration period,
                                   bool& failed) override;

 private:
  using Parser = http::request_parser<DiscardedBody>;

  // No Nagle delay: a head and a body written apart would wait for the peer's delayed ACK.
  // Non-blocking, so that writeAll() can try sendmsg at once.
  void prepareSocket();

  // Reads the next request's header into the parser under the idle and header limits.
  asio::awaitable<beast::error_code> readHeader(Parser& parser, bool first);
  // Reads and drops the body of the request in the parser; false when the connection
  // cannot go on (an answer, if one is due, has been sent and the connection closed).
  asio::awaitable<bool> discardBody(Parser& parser, bool head);
  // The facility's own answers; they end the connection unless `close` is false.
  asio::awaitable<void> answerPlain(unsigned status, std::string_view body, bool close, bool head = false);
  // Ends the connection after its last answer: the sending side is shut down at once,
  // then input is read and dropped until the peer closes, for at most kLingerTime and
  // kLingerBytes, and only then is the socket closed (RFC 9112 section 9.6).
  asio::awaitable<void> closeGracefully();
  void closeNow();

  // What a held stream does first: the request's header, the read buffer and the response
  // fields are given back, and the read limit stops.
  void releaseRequest();
  void stopReadLimit();
  // A held stream where no ticker runs (not on an io_context): each piece on this
  // connection's own deadline. False: a write failed.
  asio::awaitable<bool> holdOnOwnDeadline(Clock::time_point firstDue, Clock::duration period);

  // Limits on reading are kept as a deadline that is cheap to move. One timer per
  // connection stands behind it: when it fires before the deadline it waits again, and
  // it is re-armed at once only when the deadline moves earlier than its expiry.
  // What the deadline does when it passes: close the socket (a read limit), or cancel the
  // wait on it and note that it woke (a stream's next keep-alive comment).
  enum class OnDeadline { close, wake };
  void setDeadline(Clock::time_point deadline, OnDeadline action = OnDeadline::close);
  void armTimer(Clock::time_point at);
  void onTimer(unsigned generation);
  void stopTimer();

  tcp::socket socket_;
  ResponseFields fields_;      // the response's header fields, reused from request to request
  std::string out_;            // the serialized head (and a small body), reused likewise
  beast::flat_buffer buffer_;  // request bytes read and not yet parsed
  Parser* parser_ = nullptr;   // the request being handled
  Handler& handler_;
  ServerLimits limits_;
  asio::steady_timer timer_;
  Clock::time_point deadline_ = Clock::time_point::max();
  OnDeadline onDeadline_ = OnDeadline::close;
  bool woken_ = false;
  Clock::time_point timerExpiry_{};
  unsigned timerGeneration_ = 0;
  bool timerArmed_ = false;
  bool ended_ = false;
  HeldStream stream_{socket_, buffer_, out_};  // after what it refers to
};

}  // namespace tamsok::server
