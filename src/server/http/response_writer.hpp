// The response side of the HTTP facility: what a handler writes its answer through, and
// how that answer is framed on the wire (status line, fields, exact length or chunks).
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <string_view>

#include "async/asio.hpp"
#include "http/request.hpp"
#include "http/response_fields.hpp"
#include "http/socket_writes.hpp"

namespace tamsok::http {

// The connection a ResponseWriter answers on, as the writer sees it.
class ResponseChannel {
 public:
  using Clock = std::chrono::steady_clock;

  // The response's header fields and the buffer its head is serialized in, both reused
  // from request to request.
  [[nodiscard]] virtual ResponseFields& responseFields() = 0;
  [[nodiscard]] virtual std::string& outputBuffer() = 0;
  // What "Date" is read from.
  [[nodiscard]] virtual std::time_t wallClock() const = 0;
  // Writes all of `buffers` (at most four); false: the write failed.
  virtual asio::awaitable<bool> writeAll(std::span<const asio::const_buffer> buffers, MoreFollows more) = 0;
  // Whether sendFile() hands file bytes to the kernel; where it does not, the writer copies
  // them through a bounded buffer and writeAll().
  [[nodiscard]] virtual bool sendsFiles() const = 0;
  // Sends `length` bytes of the open file `fd` from `offset`, waiting for room as needed;
  // how many went out: fewer when a write failed or the file ended early.
  virtual asio::awaitable<std::uint64_t> sendFile(int fd, std::uint64_t offset, std::uint64_t length) = 0;
  // ResponseWriter::holdStream() with `piece` framed as the body needs. Sets `failed` when
  // a write fails.
  virtual asio::awaitable<void> holdStream(std::string piece, Clock::time_point firstDue, Clock::duration period,
                                           bool& failed) = 0;

  virtual ~ResponseChannel() = default;

 protected:
  ResponseChannel() = default;
  ResponseChannel(const ResponseChannel&) = delete;
  ResponseChannel& operator=(const ResponseChannel&) = delete;
};

// "HTTP/1.1 404 Not Found\r\n": the status line of the handler's responses and of the
// facility's own.
void appendStatusLine(std::string& out, unsigned status);

// The response under construction. Status 200 by default; the first body write (or the
// end of the handler) sends the status line and headers. A body whose "Content-Length"
// the handler set goes out as is; otherwise writes are held until flush(), which switches
// to chunked coding, or until the handler ends, which sets the exact length. A HEAD
// response never carries a body. Every write reports whether it reached the socket; after
// a failure all later writes fail at once and the connection closes.
class ResponseWriter {
 public:
  ResponseWriter(ResponseChannel& channel, bool headRequest, bool keepAlive);

  // Header fields travel in the order they were last set, names in canonical letter case.
  // A value read with header() stays valid until the next change of the fields.
  void setHeader(std::string_view name, std::string_view value) { fields_.set(name, value); }
  void removeHeader(std::string_view name) { fields_.remove(name); }
  [[nodiscard]] std::string_view header(std::string_view name) const { return fields_.get(name); }
  [[nodiscard]] bool hasHeader(std::string_view name) const { return fields_.has(name); }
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
  // Holds the response open as a stream after flush() has sent its head: `piece` goes out as
  // body at `firstDue` and every `period` after it, until the client closes or resets the
  // connection (or a write fails), or the server ends its held streams
  // (HttpServer::endHeldStreams), after which the handler may write more. The stream waits without a timer of its own:
  // one ticker per context writes the pieces of all its streams. What the connection no longer needs is given back
  // first, the request's header fields among them: the handler must not read the request after this call.
  asio::awaitable<void> holdStream(std::string_view piece, std::chrono::steady_clock::time_point firstDue,
                                   std::chrono::steady_clock::duration period);

  // Called by the facility after the handler returned.
  asio::awaitable<void> finishResponse();
  [[nodiscard]] bool keepAlive() const { return keepAlive_ && !failed_; }

 private:
  // Status line, fields and the blank line, in the connection's output buffer.
  std::string& serializeHead();
  asio::awaitable<bool> sendHeader(std::string_view firstBody, bool moreFollows = false);
  // writeFile()'s ways: a small file read into the buffer behind the head and sent with it
  // in one write; else after the head, by the kernel where it can, or copied through a
  // bounded buffer (chunked, or no sendfile).
  asio::awaitable<bool> writeFileWithHead(int fd, std::uint64_t offset, std::uint64_t length);
  asio::awaitable<bool> writeFileAfterHead(int fd, std::uint64_t offset, std::uint64_t length);
  asio::awaitable<bool> copyFile(int fd, std::uint64_t offset, std::uint64_t length);
  asio::awaitable<bool> sendChunk(std::string_view bytes);
  [[nodiscard]] bool bodyFramedByLength() const;
  // Neither HEAD nor a status without content (1xx, 204, 304).
  [[nodiscard]] bool sendsBody() const;
  // How many more body bytes the stated Content-Length allows.
  [[nodiscard]] std::uint64_t roomLeft() const;

  ResponseChannel& channel_;
  ResponseFields& fields_;
  std::string held_;  // body written before the framing was decided
  std::uint64_t bodySent_ = 0;
  std::uint64_t headBodyBytes_ = 0;  // what a HEAD handler wrote, counted but not sent
  unsigned status_ = 200;
  bool head_;
  bool keepAlive_;
  bool headerSent_ = false;
  bool chunked_ = false;
  bool failed_ = false;
};

}  // namespace tamsok::http
