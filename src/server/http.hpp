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
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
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

// The header fields of a response as they will travel: names in canonical letter case, in
// the order in which they were last set. They are kept as their "Name: value\r\n" lines in
// one buffer that the connection reuses from request to request.
class ResponseFields {
 public:
  void clear();
  void set(std::string_view name, std::string_view value);
  void remove(std::string_view name);
  // The value of the field; valid until the next set().
  [[nodiscard]] std::string_view get(std::string_view name) const;
  [[nodiscard]] bool has(std::string_view name) const { return find(name) != kNone; }
  // Appends the lines.
  void appendTo(std::string& out) const;

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  struct Field {
    std::uint32_t at;  // where its line starts in text_
    std::uint32_t nameLength;
    std::uint32_t valueLength;
  };
  [[nodiscard]] std::size_t find(std::string_view name) const;
  [[nodiscard]] bool named(const Field& f, std::string_view name) const;
  std::string text_;
  std::vector<Field> fields_;
  bool removed_ = false;  // text_ holds lines of removed fields too
};

// The response under construction. Status 200 by default; the first body write (or the
// end of the handler) sends the status line and headers. A body whose "Content-Length"
// the handler set goes out as is; otherwise writes are held until flush(), which switches
// to chunked coding, or until the handler ends, which sets the exact length. A HEAD
// response never carries a body. Every write reports whether it reached the socket; after
// a failure all later writes fail at once and the connection closes.
class ResponseWriter {
 public:
  ResponseWriter(Connection& connection, bool headRequest, bool keepAlive);

  // Header fields travel in the order they were last set, names in canonical letter case.
  // A value read with header() stays valid until the next change of the fields.
  void setHeader(std::string_view name, std::string_view value);
  void removeHeader(std::string_view name);
  [[nodiscard]] std::string_view header(std::string_view name) const;
  [[nodiscard]] bool hasHeader(std::string_view name) const;
  void setStatus(unsigned code) { status_ = code; }
  [[nodiscard]] unsigned status() const { return status_; }
  [[nodiscard]] bool headerSent() const { return headerSent_; }
  [[nodiscard]] bool failed() const { return failed_; }

  // Body bytes; they need to stay valid only until the write completes.
  asio::awaitable<bool> write(std::string_view bytes);
  // Sends whatever is held, starting chunked coding when no length was set.
  asio::awaitable<bool> flush();
  // Sends `length` bytes of an open file from `offset` as body, without reading the file
  // into memory. Fails (and the connection closes) if the file ends early.
  asio::awaitable<bool> writeFile(int fd, std::uint64_t offset, std::uint64_t length);
  // Waits until the client has closed or reset the connection (true) or `until` has come
  // (false). Bytes the client sends in the meantime are kept for its next request. The
  // wait is one plain socket wait that the connection's own timer cuts short, so nothing
  // outlives it: no second task and no cancellation slot into a frame that may be gone.
  asio::awaitable<bool> clientGoneBefore(std::chrono::steady_clock::time_point until);

  // Called by the facility after the handler returned.
  asio::awaitable<void> finishResponse();
  [[nodiscard]] bool keepAlive() const { return keepAlive_ && !failed_; }

 private:
  // Status line, fields and the blank line, in the connection's output buffer.
  std::string& serializeHead();
  asio::awaitable<bool> sendHeader(std::string_view firstBody, bool moreFollows = false);
  asio::awaitable<bool> sendChunk(std::string_view bytes);
  [[nodiscard]] bool bodyFramedByLength() const;

  Connection& connection_;
  ResponseFields& fields_;
  std::string held_;     // body written before the framing was decided
  std::uint64_t bodySent_ = 0;
  std::uint64_t headBodyBytes_ = 0;  // what a HEAD handler wrote, counted but not sent
  unsigned status_ = 200;
  bool head_;
  bool keepAlive_;
  bool headerSent_ = false;
  bool chunked_ = false;
  bool failed_ = false;
};

// The handler interface: one call per request, on the connection's coroutine. Request
// bodies never reach it: the facility reads and drops them.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual asio::awaitable<void> ServeHTTP(ResponseWriter& w, const Request& r) = 0;
  // True when the handler turns this request away whatever its body holds. The facility
  // then answers before the body has arrived and closes, instead of reading the body.
  [[nodiscard]] virtual bool refusesOutright(const Request& /*r*/) const { return false; }
};

struct ServerLimits {
  std::chrono::steady_clock::duration readHeader = std::chrono::seconds(5);
  std::chrono::steady_clock::duration idleKeepAlive = std::chrono::seconds(60);
};

// Serves the requests of one accepted connection until it closes: the same code the
// listener runs for each connection. The socket's executor must be a context run by one
// thread or a strand.
asio::awaitable<void> serveConnection(tcp::socket socket, Handler& handler, ServerLimits limits = {});

// The listening server. listen() binds (SO_REUSEADDR first); serve() accepts until
// shutdown() closes the listener or accepting fails for good. Accepted connections go to
// `connectionContexts` in turn, each of which must be run by one thread only, so that a
// connection needs no strand; without them every connection runs on a strand of `io`.
class HttpServer {
 public:
  HttpServer(asio::io_context& io, Handler& handler, ServerLimits limits = {},
             std::vector<asio::io_context*> connectionContexts = {});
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
  std::vector<asio::io_context*> connectionContexts_;
  std::size_t nextContext_ = 0;
  tcp::acceptor acceptor_;
  std::shared_ptr<bool> shuttingDown_ = std::make_shared<bool>(false);
};

}  // namespace tamsok::server
