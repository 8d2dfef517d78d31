// The HTTP/1.1 facility of serve mode, on Boost.Beast: a listener, one coroutine per
// connection with the header and keep-alive time limits, and the request/response objects
// that the handler sees. The handler writes its response through ResponseWriter, which
// frames the body (exact length, or chunked once flushed) and knows when the client left.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

#include "base/result.hpp"

namespace tamsok::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Header names as they travel: the first letter of every hyphen-separated word in upper
// case, the rest in lower case ("x-tamsok-version" -> "X-Tamsok-Version").
std::string canonicalHeaderName(std::string_view name);

// What a handler reads of one request.
class Request {
 public:
  Request(const http::request_header<>& header, std::string host, std::string path)
      : header_(header), host_(std::move(host)), path_(std::move(path)) {}

  [[nodiscard]] std::string_view method() const { return header_.method_string(); }
  [[nodiscard]] bool isHead() const { return method() == "HEAD"; }
  // The authority of an absolute-form target, else the Host field.
  [[nodiscard]] const std::string& host() const { return host_; }
  // The target's path after percent-decoding, without the query.
  [[nodiscard]] const std::string& path() const { return path_; }
  // The first value of a header field (names match in any letter case); empty if absent.
  [[nodiscard]] std::string_view header(std::string_view name) const;
  [[nodiscard]] bool hasHeader(std::string_view name) const;

 private:
  const http::request_header<>& header_;
  std::string host_;
  std::string path_;
};

class Connection;

// The response under construction. Status 200 by default; the first body write (or the
// end of the handler) sends the status line and headers. A body whose "Content-Length"
// the handler set goes out as is; otherwise writes are held until flush(), which switches
// to chunked coding, or until the handler ends, which sets the exact length. A HEAD
// response never carries a body. Every write reports whether it reached the socket; after
// a failure all later writes fail at once and the connection closes.
class ResponseWriter {
 public:
  ResponseWriter(Connection& connection, bool headRequest, bool keepAlive);

  void setHeader(std::string_view name, std::string_view value);
  void removeHeader(std::string_view name);
  [[nodiscard]] std::string_view header(std::string_view name) const;
  [[nodiscard]] bool hasHeader(std::string_view name) const;
  void setStatus(unsigned code) { header_.result(code); }
  [[nodiscard]] unsigned status() const { return header_.result_int(); }
  [[nodiscard]] bool headerSent() const { return headerSent_; }
  [[nodiscard]] bool failed() const { return failed_; }

  // Body bytes; they need to stay valid only until the write completes.
  asio::awaitable<bool> write(std::string_view bytes);
  // Sends whatever is held, starting chunked coding when no length was set.
  asio::awaitable<bool> flush();
  // Sends `length` bytes of an open file from `offset` as body, without reading the file
  // into memory. Fails (and the connection closes) if the file ends early.
  asio::awaitable<bool> writeFile(int fd, std::uint64_t offset, std::uint64_t length);
  // Completes when the client has closed or reset the connection (bytes it sends in the
  // meantime are kept for the next request on the connection).
  asio::awaitable<void> clientGone();

  // Called by the facility after the handler returned.
  asio::awaitable<void> finishResponse();
  [[nodiscard]] bool keepAlive() const { return keepAlive_ && !failed_; }

 private:
  asio::awaitable<bool> sendHeader(std::string_view firstBody);
  asio::awaitable<bool> sendChunk(std::string_view bytes);
  [[nodiscard]] bool bodyFramedByLength() const;
  void noteBodyBytes(std::uint64_t n);

  Connection& connection_;
  http::response_header<> header_;
  std::string held_;  // body written before the framing was decided
  std::uint64_t bodySent_ = 0;
  std::uint64_t headBodyBytes_ = 0;  // what a HEAD handler wrote, counted but not sent
  bool head_;
  bool keepAlive_;
  bool headerSent_ = false;
  bool chunked_ = false;
  bool failed_ = false;
};

// The handler interface: one call per request, on the connection's coroutine.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual asio::awaitable<void> ServeHTTP(ResponseWriter& w, const Request& r) = 0;
};

struct ServerLimits {
  std::chrono::steady_clock::duration readHeader = std::chrono::seconds(5);
  std::chrono::steady_clock::duration idleKeepAlive = std::chrono::seconds(60);
};

// The listening server. listen() binds (SO_REUSEADDR first); serve() accepts until
// shutdown() closes the listener or accepting fails for good.
class HttpServer {
 public:
  HttpServer(asio::io_context& io, Handler& handler, ServerLimits limits = {});
  ~HttpServer();

  Status listen(const tcp::endpoint& endpoint);
  // Runs the accept loop on the io_context; `done` receives the outcome: success after
  // shutdown(), else the error with which accepting ended.
  void serve(std::function<void(Status)> done);
  // Graceful shutdown: the listener closes at once; open connections are left to end.
  void shutdown();
  [[nodiscard]] tcp::endpoint localEndpoint() const;

 private:
  asio::awaitable<void> acceptLoop(std::function<void(Status)> done);

  asio::io_context& io_;
  Handler& handler_;
  ServerLimits limits_;
  tcp::acceptor acceptor_;
  std::shared_ptr<bool> shuttingDown_ = std::make_shared<bool>(false);
};

}  // namespace tamsok::server
