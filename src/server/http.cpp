// The HTTP/1.1 facility: listener, per-connection coroutine, request reading with Beast's
// parser, and response framing. Reading a request's header is limited to 5 s (from accept,
// or from the first byte of a later request); an idle kept-alive connection to 60 s; body
// reads and writes have no limit, so an event stream can stay open for as long as the
// client keeps it.
#include "server/http.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_cat.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/url/parse.hpp>

#include "platform/file_io.hpp"
#include "platform/log_line.hpp"

namespace tamsok::server {
namespace {

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
constexpr std::uint32_t kHeaderLimit = 64 * 1024;
constexpr std::uint64_t kBodyLimit = 1024 * 1024;
constexpr std::size_t kHoldLimit = 4096;        // unframed body held before going chunked
constexpr std::size_t kGatherFileLimit = 16384;  // small files travel in one write with the header
constexpr std::size_t kCopyBuffer = 65536;      // bounded buffer where sendfile is not used
constexpr std::size_t kMaxStashed = 65536;      // bytes a client may send ahead during a stream

// "Date" changes once a second; format it once a second per thread.
std::string_view httpDateNow() {
  thread_local std::time_t cachedSecond = 0;
  thread_local char cached[40];
  std::time_t now = std::time(nullptr);
  if (now != cachedSecond) {
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(cached, sizeof cached, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    cachedSecond = now;
  }
  return cached;
}

bool statusAllowsBody(unsigned status) { return !(status < 200 || status == 204 || status == 304); }

std::string serializeHeader(http::response<http::empty_body>& msg) {
  http::serializer<false, http::empty_body> sr(msg);
  sr.split(true);
  std::string out;
  beast::error_code ec;
  while (!sr.is_header_done() && !ec) {
    sr.next(ec, [&](beast::error_code&, const auto& buffers) {
      out += beast::buffers_to_string(buffers);
      sr.consume(beast::buffer_bytes(buffers));
    });
  }
  return out;
}

// Splits a request target into host and decoded path. Empty optional: a malformed target.
struct Target {
  std::string host;
  std::string path;
};
std::optional<Target> parseTarget(std::string_view target, std::string_view hostField) {
  if (!target.empty() && target.front() == '/') {
    auto url = boost::urls::parse_origin_form(target);
    if (!url) return std::nullopt;
    return Target{std::string(hostField), url->path()};
  }
  auto url = boost::urls::parse_absolute_uri(target);
  if (!url || !url->has_authority()) return std::nullopt;
  return Target{std::string(url->encoded_host_and_port()), url->path()};
}

}  // namespace

std::string canonicalHeaderName(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (c >= 'a' && c <= 'z' && upper) c = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z' && !upper) c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

std::string_view Request::header(std::string_view name) const {
  auto it = header_.find(name);
  return it == header_.end() ? std::string_view() : std::string_view(it->value());
}

bool Request::hasHeader(std::string_view name) const { return header_.find(name) != header_.end(); }

// One accepted connection and its request loop.
class Connection {
 public:
  Connection(tcp::socket socket, Handler& handler, const ServerLimits& limits)
      : stream(std::move(socket)), handler_(handler), limits_(limits) {}

  asio::awaitable<void> run();

  beast::tcp_stream stream;
  beast::flat_buffer buffer;

 private:
  asio::awaitable<void> answerPlain(unsigned status, std::string_view body, bool close);

  Handler& handler_;
  ServerLimits limits_;
};

asio::awaitable<void> Connection::answerPlain(unsigned status, std::string_view body, bool close) {
  http::response<http::empty_body> msg(static_cast<http::status>(status), 11);
  msg.set(http::field::date, httpDateNow());
  if (!body.empty()) msg.set(http::field::content_type, "text/plain; charset=utf-8");
  msg.content_length(body.size());
  if (close) msg.set(http::field::connection, "close");
  const std::string head = serializeHeader(msg);
  const std::array<asio::const_buffer, 2> bufs{asio::buffer(head), asio::buffer(body)};
  co_await asio::async_write(stream, bufs, tuple_awaitable);
}

asio::awaitable<void> Connection::run() {
  beast::error_code ignored;
  stream.socket().set_option(tcp::no_delay(true), ignored);
  for (bool first = true;; first = false) {
    if (!first && buffer.size() == 0) {
      // Between requests the connection may idle for the keep-alive limit; the header
      // limit starts with the first byte of the next request.
      stream.expires_after(limits_.idleKeepAlive);
      auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), tuple_awaitable);
      if (ec) co_return;
      buffer.commit(n);
    }
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    stream.expires_after(limits_.readHeader);
    auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, tuple_awaitable);
    if (ec) {
      stream.expires_never();
      if (ec == http::error::header_limit) {
        co_await answerPlain(431, "431 Request Header Fields Too Large", true);
      } else if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
                 ec != http::error::end_of_stream && ec != http::error::partial_message) {
        co_await answerPlain(400, "400 Bad Request", true);
      }
      co_return;  // timeouts, resets and closes end the connection without an answer
    }
    stream.expires_never();
    if (!parser.is_done()) {
      auto [bodyEc, bodyN] = co_await http::async_read(stream, buffer, parser, tuple_awaitable);
      if (bodyEc) {
        if (bodyEc == http::error::body_limit) co_await answerPlain(413, "413 Request Entity Too Large", true);
        co_return;
      }
    }
    const auto& req = parser.get();

    if (req.target() == "*") {
      if (req.method_string() == "OPTIONS") {
        co_await answerPlain(200, "", !req.keep_alive());
        if (!req.keep_alive()) co_return;
        continue;
      }
      co_await answerPlain(400, "400 Bad Request", true);
      co_return;
    }
    const auto hosts = req.count(http::field::host);
    if (hosts > 1 || (hosts == 0 && req.version() >= 11)) {
      co_await answerPlain(400, "400 Bad Request: missing or repeated Host", true);
      co_return;
    }
    auto target = parseTarget(req.target(), req[http::field::host]);
    if (!target) {
      co_await answerPlain(400, "400 Bad Request", true);
      co_return;
    }

    const bool keepAlive = req.keep_alive();
    Request request(req.base(), std::move(target->host), std::move(target->path));
    ResponseWriter writer(*this, request.isHead(), keepAlive && req.version() >= 11);
    co_await handler_.ServeHTTP(writer, request);
    co_await writer.finishResponse();
    if (!writer.keepAlive()) {
      stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
  }
}

ResponseWriter::ResponseWriter(Connection& connection, bool headRequest, bool keepAlive)
    : connection_(connection), head_(headRequest), keepAlive_(keepAlive) {
  header_.version(11);
  header_.result(http::status::ok);
}

void ResponseWriter::setHeader(std::string_view name, std::string_view value) {
  const std::string canonical = canonicalHeaderName(name);
  header_.erase(canonical);
  header_.insert(canonical, value);
}

void ResponseWriter::removeHeader(std::string_view name) { header_.erase(name); }

std::string_view ResponseWriter::header(std::string_view name) const {
  auto it = header_.find(name);
  return it == header_.end() ? std::string_view() : std::string_view(it->value());
}

bool ResponseWriter::hasHeader(std::string_view name) const { return header_.find(name) != header_.end(); }

bool ResponseWriter::bodyFramedByLength() const { return header_.find(http::field::content_length) != header_.end(); }

void ResponseWriter::noteBodyBytes(std::uint64_t n) { bodySent_ += n; }

// Sends the status line and headers, and `firstBody` in the same write.
asio::awaitable<bool> ResponseWriter::sendHeader(std::string_view firstBody) {
  headerSent_ = true;
  if (!hasHeader("Date")) header_.set(http::field::date, httpDateNow());
  http::response<http::empty_body> msg(std::move(header_));
  msg.keep_alive(keepAlive_);
  if (chunked_) msg.chunked(true);
  const std::string head = serializeHeader(msg);
  header_ = std::move(msg.base());
  beast::error_code ec;
  if (chunked_ && !firstBody.empty()) {
    auto [e, n] = co_await asio::async_write(
        connection_.stream, beast::buffers_cat(asio::buffer(head), http::make_chunk(asio::buffer(firstBody))),
        tuple_awaitable);
    ec = e;
  } else {
    const std::array<asio::const_buffer, 2> bufs{asio::buffer(head), asio::buffer(firstBody)};
    auto [e, n] = co_await asio::async_write(connection_.stream, bufs, tuple_awaitable);
    ec = e;
  }
  if (ec) failed_ = true;
  noteBodyBytes(firstBody.size());
  co_return !failed_;
}

asio::awaitable<bool> ResponseWriter::sendChunk(std::string_view bytes) {
  auto [ec, n] = co_await asio::async_write(connection_.stream, http::make_chunk(asio::buffer(bytes)), tuple_awaitable);
  if (ec) failed_ = true;
  co_return !failed_;
}

asio::awaitable<bool> ResponseWriter::write(std::string_view bytes) {
  if (failed_) co_return false;
  if (bytes.empty()) co_return true;
  if (head_) {
    // A HEAD response carries the headers a GET would get, its length included.
    if (!headerSent_) headBodyBytes_ += bytes.size();
    co_return true;
  }
  if (!headerSent_) {
    if (bodyFramedByLength()) co_return co_await sendHeader(bytes);
    held_.append(bytes);
    if (held_.size() >= kHoldLimit) co_return co_await flush();
    co_return true;
  }
  if (chunked_) co_return co_await sendChunk(bytes);
  auto [ec, n] = co_await asio::async_write(connection_.stream, asio::buffer(bytes), tuple_awaitable);
  if (ec) failed_ = true;
  noteBodyBytes(n);
  co_return !failed_;
}

asio::awaitable<bool> ResponseWriter::flush() {
  if (failed_) co_return false;
  if (headerSent_) {
    if (chunked_ && !held_.empty()) {
      std::string held = std::move(held_);
      held_.clear();
      co_return co_await sendChunk(held);
    }
    co_return true;
  }
  if (!bodyFramedByLength() && !head_ && statusAllowsBody(status())) {
    if (keepAlive_) {
      chunked_ = true;
    }  // else (HTTP/1.0 peer) the body is delimited by closing the connection
  }
  std::string held = std::move(held_);
  held_.clear();
  co_return co_await sendHeader(head_ ? std::string_view() : std::string_view(held));
}

asio::awaitable<bool> ResponseWriter::writeFile(int fd, std::uint64_t offset, std::uint64_t length) {
  if (failed_) co_return false;
  if (head_ || length == 0) co_return true;
  if (!headerSent_ && bodyFramedByLength() && length <= kGatherFileLimit) {
    std::string data(length, '\0');
    if (!platform::readFullyAt(fd, data.data(), length, offset)) {
      failed_ = true;
      co_return false;
    }
    co_return co_await sendHeader(data);
  }
  if (!headerSent_ && !(bodyFramedByLength() ? co_await sendHeader({}) : co_await flush())) co_return false;

  auto& socket = connection_.stream.socket();
  if (!chunked_ && platform::kHaveSendFile) {
    beast::error_code ec;
    socket.native_non_blocking(true, ec);
    std::uint64_t left = length;
    while (left > 0 && !ec) {
      auto sent = platform::sendFileChunk(socket.native_handle(), fd, offset, left);
      if (sent.wouldBlock) {
        auto [waitEc] = co_await socket.async_wait(tcp::socket::wait_write, tuple_awaitable);
        if (waitEc) ec = waitEc;
        continue;
      }
      if (sent.bytes == 0) break;  // error, or the file ended early
      offset += sent.bytes;
      left -= sent.bytes;
      noteBodyBytes(sent.bytes);
    }
    if (left > 0) failed_ = true;
    co_return !failed_;
  }
  std::unique_ptr<char[]> chunk(new char[kCopyBuffer]);
  while (length > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, kCopyBuffer));
    if (!platform::readFullyAt(fd, chunk.get(), want, offset)) {
      failed_ = true;
      co_return false;
    }
    if (!co_await write(std::string_view(chunk.get(), want))) co_return false;
    offset += want;
    length -= want;
  }
  co_return true;
}

asio::awaitable<void> ResponseWriter::clientGone() {
  auto& socket = connection_.stream.socket();
  for (;;) {
    auto [ec] = co_await socket.async_wait(tcp::socket::wait_read, tuple_awaitable);
    if (ec) co_return;
    auto space = connection_.buffer.prepare(4096);
    const ssize_t n = ::recv(socket.native_handle(), space.data(), space.size(), MSG_DONTWAIT);
    if (n == 0) co_return;
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      co_return;
    }
    connection_.buffer.commit(static_cast<std::size_t>(n));
    if (connection_.buffer.size() > kMaxStashed) co_return;  // not a well-behaved client
  }
}

asio::awaitable<void> ResponseWriter::finishResponse() {
  if (failed_) co_return;
  if (!headerSent_) {
    const std::uint64_t bodyLength = head_ ? headBodyBytes_ : held_.size();
    if (!bodyFramedByLength() && statusAllowsBody(status()) && !(head_ && bodyLength == 0))
      header_.set(http::field::content_length, std::to_string(bodyLength));
    if (!statusAllowsBody(status())) header_.erase(http::field::content_length);
    co_await sendHeader(head_ ? std::string_view() : std::string_view(held_));
    co_return;
  }
  if (chunked_) {
    if (!held_.empty() && !co_await flush()) co_return;
    auto [ec, n] = co_await asio::async_write(connection_.stream, http::make_chunk_last(), tuple_awaitable);
    if (ec) failed_ = true;
    co_return;
  }
  if (!keepAlive_) co_return;
  // A length-framed body that fell short cannot be continued: the connection must close.
  auto it = header_.find(http::field::content_length);
  if (!head_ && it != header_.end() && std::to_string(bodySent_) != it->value()) failed_ = true;
}

HttpServer::HttpServer(asio::io_context& io, Handler& handler, ServerLimits limits)
    : io_(io), handler_(handler), limits_(limits), acceptor_(io) {}

HttpServer::~HttpServer() = default;

Status HttpServer::listen(const tcp::endpoint& endpoint) {
  beast::error_code ec;
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    beast::error_code ignored;
    acceptor_.close(ignored);
    return Error::fromCode(ec, "listen tcp " + endpoint.address().to_string() + ":" + std::to_string(endpoint.port()));
  }
  return {};
}

tcp::endpoint HttpServer::localEndpoint() const {
  beast::error_code ec;
  return acceptor_.local_endpoint(ec);
}

void HttpServer::serve(std::function<void(Status)> done) {
  asio::co_spawn(acceptor_.get_executor(), acceptLoop(std::move(done)), asio::detached);
}

void HttpServer::shutdown() {
  asio::post(acceptor_.get_executor(), [this, flag = shuttingDown_] {
    *flag = true;
    beast::error_code ec;
    acceptor_.close(ec);
  });
}

asio::awaitable<void> HttpServer::acceptLoop(std::function<void(Status)> done) {
  auto backoff = std::chrono::milliseconds(5);
  for (;;) {
    tcp::socket socket(asio::make_strand(io_));
    auto [ec] = co_await acceptor_.async_accept(socket, tuple_awaitable);
    if (*shuttingDown_) {
      done({});
      co_return;
    }
    if (ec) {
      // Running out of descriptors or memory passes; retry after a pause, as other
      // servers do, instead of giving up serving.
      if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
          ec == asio::error::connection_aborted || ec == std::errc::too_many_files_open_in_system) {
        platform::logLine("http: Accept error: " + ec.message() + "; retrying in " + std::to_string(backoff.count()) + "ms");
        asio::steady_timer pause(acceptor_.get_executor(), backoff);
        co_await pause.async_wait(tuple_awaitable);
        backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
        continue;
      }
      done(Error::fromCode(ec, "accept"));
      co_return;
    }
    backoff = std::chrono::milliseconds(5);
    auto executor = socket.get_executor();
    auto connection = std::make_shared<Connection>(std::move(socket), handler_, limits_);
    asio::co_spawn(
        executor, [connection]() -> asio::awaitable<void> { co_await connection->run(); },
        [](const std::exception_ptr& failure) {
          if (!failure) return;
          try {
            std::rethrow_exception(failure);
          } catch (const std::exception& e) {
            platform::logLine(std::string("http: panic serving connection: ") + e.what());
          }
        });
  }
}

}  // namespace tamsok::server
