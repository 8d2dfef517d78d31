// The connection's request loop: the header read straight into Beast's parser under the
// 5 s header limit (from accept, or from the first byte of a later request) and the 60 s
// idle keep-alive limit, kept by its ReadDeadline; request bodies dropped (discardBody);
// the facility's own plain answers and the close after an answer (graceful_close); and what
// a held stream asks of the connection before its HeldStream takes over. Body reads and
// writes have no limit, so an event stream can stay open for as long as the client keeps it.
#include "http/connection.hpp"

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>

#include "async/asio.hpp"
#include "async/tokens.hpp"
#include "http/discarded_body.hpp"
#include "http/graceful_close.hpp"
#include "http/header_checks.hpp"
#include "http/held_stream.hpp"
#include "http/http_date.hpp"
#include "http/read_deadline.hpp"
#include "http/request_target.hpp"
#include "http/response_fields.hpp"
#include "http/response_writer.hpp"
#include "http/socket_writes.hpp"
#include "platform/file_io.hpp"

namespace tamsok::http {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kHeaderLimit = 64 * 1024;

}  // namespace

// One accepted connection and its request loop. Everything here runs on the connection's
// executor: a context of its own thread, or a strand. Its ResponseWriter writes through it
// as a ResponseChannel; a held stream is its HeldStream, which the context's ticker sees.
class Connection final : public ResponseChannel, public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket s, Handler& handler, const ServerLimits& limits, std::shared_ptr<void> whileOpen)
      : whileOpen_(std::move(whileOpen)),
        socket_(std::move(s)),
        handler_(handler),
        limits_(limits),
        deadline_(socket_) {}

  // The request loop; `self` keeps the connection alive while it runs.
  asio::awaitable<void> run(std::shared_ptr<Connection> self);

  [[nodiscard]] ResponseFields& responseFields() override { return fields_; }
  [[nodiscard]] std::string& outputBuffer() override { return out_; }
  [[nodiscard]] std::time_t wallClock() const override { return limits_.wallClock(); }
  asio::awaitable<bool> writeAll(std::span<const asio::const_buffer> buffers, MoreFollows more) override {
    return writeAllTo(socket_, buffers, more);
  }
  [[nodiscard]] bool sendsFiles() const override { return platform::kHaveSendFile; }
  asio::awaitable<std::uint64_t> sendFile(int fd, std::uint64_t offset, std::uint64_t length) override {
    return sendFileTo(socket_, fd, offset, length);
  }
  // The request's header, the read buffer and the response fields are given back first: a
  // stream may stay open for days.
  asio::awaitable<void> holdStream(std::string piece, Clock::time_point firstDue, Clock::duration period,
                                   bool& failed) override;

 private:
  // No Nagle delay: a head and a body written apart would wait for the peer's delayed ACK.
  // Non-blocking, so that writeAll() can try sendmsg at once.
  void prepareSocket();

  // Reads the next request's header into the parser under the idle and header limits.
  asio::awaitable<beast::error_code> readHeader(RequestParser& parser, bool first);
  // Reads and drops the body of the request in the parser; false when the connection
  // cannot go on (an answer, if one is due, has been sent and the connection closed).
  asio::awaitable<bool> dropBody(RequestParser& parser, bool head);
  // The facility's own answers; they end the connection unless `close` is false.
  asio::awaitable<void> answerPlain(unsigned status, std::string_view body, bool close, bool head = false);

  // What a held stream does first: the request's header, the read buffer and the response
  // fields are given back.
  void releaseRequest();

  // The read deadline's timer keeps the connection alive while it waits. Neither is a
  // coroutine, so that the owner they hand on never has a place in the frame of their
  // caller, the connection's loop, which a held stream keeps (the held path, http/handler.hpp).
  void setDeadline(Clock::time_point deadline) { deadline_.set(deadline, shared_from_this()); }
  asio::awaitable<void> closeGracefully() {
    return http::closeGracefully(socket_, buffer_, deadline_, shared_from_this());
  }

  std::shared_ptr<void> whileOpen_;  // before the socket, so that it goes after the close
  tcp::socket socket_;
  ResponseFields fields_;            // the response's header fields, reused from request to request
  std::string out_;                  // the serialized head (and a small body), reused likewise
  beast::flat_buffer buffer_;        // request bytes read and not yet parsed
  RequestParser* parser_ = nullptr;  // the request being handled
  Handler& handler_;
  ServerLimits limits_;
  ReadDeadline deadline_;
  HeldStream stream_{socket_, buffer_, out_};  // after what it refers to
};

asio::awaitable<void> Connection::answerPlain(unsigned status, std::string_view body, bool close, bool head) {
  out_.clear();
  appendStatusLine(out_, status);
  if (const auto date = httpDate(limits_.wallClock())) out_.append("Date: ").append(*date).append(kCrlf);
  if (!body.empty()) out_.append("Content-Type: text/plain; charset=utf-8\r\n");
  out_.append("Content-Length: ").append(std::to_string(body.size())).append(kCrlf);
  if (close) out_.append("Connection: close\r\n");
  out_ += kCrlf;
  // The answer to HEAD tells the length of the body it leaves out (RFC 9110 section 9.3.2).
  const std::array<asio::const_buffer, 2> bufs{asio::buffer(out_), asio::buffer(head ? std::string_view() : body)};
  const bool sent = co_await writeAll(bufs, MoreFollows::no);
  if (close) {
    if (sent)
      co_await closeGracefully();
    else
      closeNow(socket_, deadline_);
  }
}

asio::awaitable<beast::error_code> Connection::readHeader(RequestParser& parser, bool first) {
  // As Beast's read of a header does it: parse what is buffered, read more while the
  // parser needs more. The first request's header limit runs from accept; later ones wait
  // idle until their first byte, then the header limit runs.
  beast::error_code ec;
  bool headerClock = first;
  bool idleClock = false;
  if (first) setDeadline(Clock::now() + limits_.readHeader);
  for (;;) {
    if (buffer_.size() > 0) {
      const std::size_t used = parser.put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec == beast::http::error::need_more) ec = {};
      if (ec || parser.is_header_done()) break;
      if (!headerClock) {
        headerClock = true;
        setDeadline(Clock::now() + limits_.readHeader);
      }
    } else if (!headerClock && !idleClock) {
      idleClock = true;
      setDeadline(Clock::now() + limits_.idleKeepAlive);
    }
    auto [readEc, n] =
        co_await socket_.async_read_some(buffer_.prepare(beast::read_size(buffer_, kRequestReadSize)), kAsTuple);
    if (readEc == asio::error::eof) {
      if (parser.got_some()) {
        parser.put_eof(ec);
        if (!ec) ec = beast::http::error::partial_message;
      } else {
        ec = beast::http::error::end_of_stream;
      }
      break;
    }
    if (readEc) {
      ec = readEc;
      break;
    }
    buffer_.commit(n);
  }
  deadline_.clear();
  co_return ec;
}

asio::awaitable<bool> Connection::dropBody(RequestParser& parser, bool head) {
  // Not a switch on the co_await itself: GCC 12 compiles that into a trap.
  const BodyEnd end = co_await discardBody(socket_, buffer_, parser);
  if (end == BodyEnd::read) co_return true;
  if (end == BodyEnd::tooLarge) co_await answerPlain(413, "413 Request Entity Too Large", true, head);
  if (end == BodyEnd::malformed) co_await answerPlain(400, "400 Bad Request", true, head);  // a chunked body
  co_return false;  // closed, after an answer or (the client gone) without
}

void Connection::prepareSocket() {
  beast::error_code ignored;
  socket_.set_option(tcp::no_delay(true), ignored);
  socket_.native_non_blocking(true, ignored);
}

asio::awaitable<void> Connection::run(std::shared_ptr<Connection> /*self*/) {
  struct StopDeadline {
    ReadDeadline& deadline;
    ~StopDeadline() { deadline.stop(); }
  } stopDeadlineAtEnd{deadline_};
  prepareSocket();

  for (bool first = true;; first = false) {
    RequestParser parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(boost::none);  // bodies are dropped as they arrive, up to discardBody()'s bound

    const beast::error_code ec = co_await readHeader(parser, first);
    // The method is known once the request line has been parsed.
    const bool head = parser.get().method() == beast::http::verb::head;
    if (ec) {
      if (const auto answer = answerToUnreadHeader(ec)) co_await answerPlain(answer->status, answer->body, true, head);
      co_return;  // timeouts, resets and closes end the connection without an answer
    }
    const auto& req = parser.get();
    if (const auto refusal = headerRefusal(req, parser.chunked())) {
      co_await answerPlain(400, *refusal, true, head);
      co_return;
    }
    if (req.target() == "*") {  // OPTIONS *
      if (!parser.is_done() && !co_await dropBody(parser, head)) co_return;
      co_await answerPlain(200, "", !req.keep_alive());
      if (!req.keep_alive()) co_return;
      continue;
    }
    auto target = parseTarget(req.target(), req[beast::http::field::host]);
    if (!target) {
      co_await answerPlain(400, "400 Bad Request", true, head);
      co_return;
    }

    Request request(req.base(), std::move(target->host), std::move(target->path));
    bool closeAfter = !(req.keep_alive() && req.version() >= 11);
    if (!parser.is_done()) {
      if (handler_.refusesOutright(request)) {
        closeAfter = true;  // answered at once; the body is never read
      } else if (!co_await dropBody(parser, head)) {
        co_return;
      }
    }
    ResponseWriter writer(*this, head, !closeAfter);
    parser_ = &parser;
    co_await handler_.ServeHTTP(writer, request);
    parser_ = nullptr;
    co_await writer.finishResponse();
    if (!writer.keepAlive()) {
      if (writer.failed())
        closeNow(socket_, deadline_);
      else
        co_await closeGracefully();
      co_return;
    }
  }
}

void Connection::releaseRequest() {
  if (parser_ != nullptr) {
    auto& header = parser_->get();
    while (header.begin() != header.end()) header.erase(header.begin());
  }
  buffer_.shrink_to_fit();
  fields_.release();
  std::string().swap(out_);
}

asio::awaitable<void> Connection::holdStream(std::string piece, Clock::time_point firstDue, Clock::duration period,
                                             bool& failed) {
  // No coroutine: the held path's rule (http/handler.hpp).
  if (!failed) {
    // Of the request only the stash of early bytes is kept: a stream may stay open for days.
    releaseRequest();
    out_ = std::move(piece);  // what the ticker writes; a short piece needs no allocation
    // No read limit runs while the stream is held: the header limit's timer, still armed,
    // would only wake the context to find nothing to do.
    deadline_.disarm();
  }
  // serveConnection() refuses an executor without one.
  return stream_.hold(*StreamTicker::of(socket_.get_executor()), firstDue, period, weak_from_this(), failed);
}

Result<asio::awaitable<void>> serveConnection(tcp::socket socket, Handler& handler, ServerLimits limits,
                                              std::shared_ptr<void> whileOpen) {
  // Checked here, once, rather than where a stream is held, which would find no ticker only
  // after its answer had begun.
  if (StreamTicker::of(socket.get_executor()) == nullptr) {
    beast::error_code ignored;
    socket.close(ignored);
    return Error(
        "http: cannot serve a connection whose executor is neither an io_context's nor a strand of one: no stream "
        "ticker would write its held streams");
  }
  // Shared: the connection's deadline timer holds it too. No coroutine: the held path's rule
  // (http/handler.hpp).
  auto connection = std::make_shared<Connection>(std::move(socket), handler, limits, std::move(whileOpen));
  Connection& c = *connection;
  return c.run(std::move(connection));
}

}  // namespace tamsok::http
