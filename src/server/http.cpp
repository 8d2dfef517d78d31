// The HTTP/1.1 facility: listener, per-connection coroutine, request reading with Beast's
// parser, and response framing. Reading a request's header is limited to 5 s (from accept,
// or from the first byte of a later request); an idle kept-alive connection to 60 s; body
// reads and writes have no limit, so an event stream can stay open for as long as the
// client keeps it.
//
// The path of a small request is kept short: the header is read straight into Beast's
// parser, the response's fields live as text in a buffer the connection reuses, and the
// head goes out together with a small body in one sendmsg that usually completes at once.
#include "server/http.hpp"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <memory>
#include <span>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/url/parse.hpp>

#include "platform/file_io.hpp"
#include "platform/log_line.hpp"
#include "server/guarded_task.hpp"

namespace tamsok::server {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
constexpr std::uint32_t kHeaderLimit = 64 * 1024;
// A request body is read only to find where the next request starts; past this size the
// connection is closed after the answer instead.
constexpr std::uint64_t kBodyLimit = 1024 * 1024;
// After an answer that ends the connection, input still arriving is read and dropped for a
// while, so that the close does not reset the connection and destroy answers in flight.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::uint64_t kLingerBytes = 1024 * 1024;
constexpr std::size_t kHoldLimit = 4096;         // unframed body held before going chunked
constexpr std::size_t kGatherFileLimit = 16384;  // small files travel in one write with the header
constexpr std::size_t kCopyBuffer = 65536;       // bounded buffer where sendfile is not used
constexpr std::size_t kMaxStashed = 65536;       // bytes a client may send ahead during a stream
constexpr std::size_t kReadSize = 65536;         // most bytes asked of one read of a request
constexpr std::string_view kCrlf = "\r\n";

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

// A request body nothing uses: its bytes are counted and dropped as they arrive, so a
// connection holds no more of it than its read buffer.
struct DiscardedBody {
  struct value_type {
    std::uint64_t bytes = 0;  // dropped so far
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>& /*header*/, value_type& dropped) : dropped_(dropped) {}
    void init(const boost::optional<std::uint64_t>& /*length*/, beast::error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      const std::size_t n = asio::buffer_size(buffers);
      dropped_.bytes += n;
      ec = {};
      return n;
    }
    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& dropped_;
  };
};

bool statusAllowsBody(unsigned status) { return !(status < 200 || status == 204 || status == 304); }

// "HTTP/1.1 404 Not Found\r\n"
void appendStatusLine(std::string& out, unsigned status) {
  const char code[] = {'H',
                       'T',
                       'T',
                       'P',
                       '/',
                       '1',
                       '.',
                       '1',
                       ' ',
                       static_cast<char>('0' + status / 100 % 10),
                       static_cast<char>('0' + status / 10 % 10),
                       static_cast<char>('0' + status % 10),
                       ' '};
  out.append(code, sizeof code);
  const auto reason = http::obsolete_reason(static_cast<http::status>(status));
  out.append(reason.data(), reason.size());
  out += kCrlf;
}

// The chunk-size line of chunked coding: hexadecimal, no leading zeros.
void appendChunkSize(std::string& out, std::size_t size) {
  char digits[2 * sizeof size];
  std::size_t n = 0;
  do {
    digits[n++] = "0123456789abcdef"[size & 0xF];
    size >>= 4;
  } while (size != 0);
  while (n > 0) out += digits[--n];
  out += kCrlf;
}

// Splits a request target into host and decoded path. Empty optional: a malformed target.
struct Target {
  std::string host;
  std::string path;
};
// The path of an origin-form target made only of characters that need no decoding
// (unreserved, sub-delims, ":", "@", "/", and "?" for the query), which is what browsers
// send for ordinary file names: such a target is valid and its path is its own prefix.
std::optional<std::string_view> plainOriginPath(std::string_view target) {
  static constexpr auto kPlain = [] {
    std::array<bool, 256> plain{};
    for (unsigned char c : std::string_view("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                            "-._~!$&'()*+,;=:@/?"))
      plain[c] = true;
    return plain;
  }();
  if (target.empty() || target.front() != '/') return std::nullopt;
  std::size_t query = std::string_view::npos;
  for (std::size_t i = 0; i < target.size(); ++i) {
    const auto c = static_cast<unsigned char>(target[i]);
    if (!kPlain[c]) return std::nullopt;
    if (c == '?' && query == std::string_view::npos) query = i;
  }
  return target.substr(0, query);
}

std::optional<Target> parseTarget(std::string_view target, std::string_view hostField) {
  if (auto plain = plainOriginPath(target)) return Target{std::string(hostField), std::string(*plain)};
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

// One accepted connection and its request loop. Everything here runs on the connection's
// executor: a context of its own thread, or a strand.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket s, Handler& handler, const ServerLimits& limits)
      : socket(std::move(s)), handler_(handler), limits_(limits), timer_(socket.get_executor()) {}

  asio::awaitable<void> run();

  // Writes all of `buffers` (at most four): in one sendmsg when the socket takes them, as
  // it nearly always does, else the rest once the socket has room. False: the write failed.
  asio::awaitable<bool> writeAll(std::span<const asio::const_buffer> buffers, int flags = 0);

  tcp::socket socket;
  beast::flat_buffer buffer;
  ResponseFields fields;  // the response's header fields, reused from request to request
  std::string out;     // the serialized head (and a small body), reused likewise

 private:
  using Parser = http::request_parser<DiscardedBody>;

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

  friend class ResponseWriter;  // clientGoneBefore() waits with the deadline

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
};

void Connection::setDeadline(Clock::time_point deadline, OnDeadline action) {
  deadline_ = deadline;
  onDeadline_ = action;
  if (deadline == Clock::time_point::max()) return;
  if (timerArmed_ && timerExpiry_ <= deadline) return;
  armTimer(deadline);
}

void Connection::armTimer(Clock::time_point at) {
  timerArmed_ = true;
  timerExpiry_ = at;
  const unsigned generation = ++timerGeneration_;
  timer_.expires_at(at);  // a wait still pending completes as cancelled and is ignored
  timer_.async_wait([self = shared_from_this(), generation](const boost::system::error_code&) {
    self->onTimer(generation);
  });
}

void Connection::onTimer(unsigned generation) {
  if (generation != timerGeneration_ || ended_) return;
  timerArmed_ = false;
  if (deadline_ == Clock::time_point::max()) return;
  if (Clock::now() < deadline_) {
    armTimer(deadline_);
    return;
  }
  boost::system::error_code ignored;
  if (onDeadline_ == OnDeadline::wake) {
    deadline_ = Clock::time_point::max();
    woken_ = true;
    socket.cancel(ignored);
    return;
  }
  // Closing cancels the pending read, which then ends the connection without an answer.
  socket.close(ignored);
}

void Connection::stopTimer() {
  ended_ = true;
  ++timerGeneration_;
  timer_.cancel();
}

asio::awaitable<bool> Connection::writeAll(std::span<const asio::const_buffer> buffers, int flags) {
  std::array<iovec, 4> iov{};
  std::size_t count = 0;
  std::size_t total = 0;
  for (const auto& b : buffers) {
    if (b.size() == 0) continue;
    iov.at(count++) = {const_cast<void*>(b.data()), b.size()};
    total += b.size();
  }
  if (total == 0) co_return true;
  msghdr msg{};
  msg.msg_iov = iov.data();
  msg.msg_iovlen = count;
  ssize_t n;
  do {
    n = ::sendmsg(socket.native_handle(), &msg, MSG_NOSIGNAL | flags);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(total)) co_return true;
  if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) co_return false;
  std::size_t skip = n < 0 ? 0 : static_cast<std::size_t>(n);
  std::vector<asio::const_buffer> rest;
  for (std::size_t i = 0; i < count; ++i) {
    if (skip >= iov[i].iov_len) {
      skip -= iov[i].iov_len;
      continue;
    }
    rest.emplace_back(static_cast<const char*>(iov[i].iov_base) + skip, iov[i].iov_len - skip);
    skip = 0;
  }
  auto [ec, written] = co_await asio::async_write(socket, rest, tuple_awaitable);
  co_return !ec;
}

asio::awaitable<void> Connection::answerPlain(unsigned status, std::string_view body, bool close, bool head) {
  out.clear();
  appendStatusLine(out, status);
  out.append("Date: ").append(httpDateNow()).append(kCrlf);
  if (!body.empty()) out.append("Content-Type: text/plain; charset=utf-8\r\n");
  out.append("Content-Length: ").append(std::to_string(body.size())).append(kCrlf);
  if (close) out.append("Connection: close\r\n");
  out += kCrlf;
  // The answer to HEAD tells the length of the body it leaves out (RFC 9110 section 9.3.2).
  const std::array<asio::const_buffer, 2> bufs{asio::buffer(out), asio::buffer(head ? std::string_view() : body)};
  const bool sent = co_await writeAll(bufs);
  if (close) {
    if (sent) co_await closeGracefully();
    else closeNow();
  }
}

asio::awaitable<void> Connection::closeGracefully() {
  beast::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  buffer.clear();
  setDeadline(Clock::now() + kLingerTime);  // the deadline closes the socket, which ends the read
  std::uint64_t drained = 0;
  while (drained < kLingerBytes) {
    auto [ec, n] = co_await socket.async_read_some(buffer.prepare(kReadSize / 4), tuple_awaitable);
    if (ec) break;
    drained += n;
  }
  closeNow();
}

void Connection::closeNow() {
  setDeadline(Clock::time_point::max());
  beast::error_code ignored;
  socket.close(ignored);
}

asio::awaitable<beast::error_code> Connection::readHeader(Parser& parser, bool first) {
  // As Beast's read of a header does it: parse what is buffered, read more while the
  // parser needs more. The first request's header limit runs from accept; later ones wait
  // idle until their first byte, then the header limit runs.
  beast::error_code ec;
  bool headerClock = first;
  bool idleClock = false;
  if (first) setDeadline(Clock::now() + limits_.readHeader);
  for (;;) {
    if (buffer.size() > 0) {
      const std::size_t used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      if (ec == http::error::need_more) ec = {};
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
        co_await socket.async_read_some(buffer.prepare(beast::read_size(buffer, kReadSize)), tuple_awaitable);
    if (readEc == asio::error::eof) {
      if (parser.got_some()) {
        parser.put_eof(ec);
        if (!ec) ec = http::error::partial_message;
      } else {
        ec = http::error::end_of_stream;
      }
      break;
    }
    if (readEc) {
      ec = readEc;
      break;
    }
    buffer.commit(n);
  }
  setDeadline(Clock::time_point::max());
  co_return ec;
}

asio::awaitable<bool> Connection::discardBody(Parser& parser, bool head) {
  const auto length = parser.content_length();
  if (length && *length > kBodyLimit) {
    co_await answerPlain(413, "413 Request Entity Too Large", true, head);
    co_return false;
  }
  // A client that asked to be told before it sends the body is told now (RFC 9110
  // section 10.1.1); one that did not has sent it already.
  if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    const std::array<asio::const_buffer, 1> bufs{asio::buffer(kContinue)};
    if (!co_await writeAll(bufs)) co_return false;
  }
  beast::error_code ec;
  for (;;) {
    // The parser stops after each piece (a chunk's size line, its data), so it is fed
    // until it wants more than the buffer holds.
    while (buffer.size() > 0 && !parser.is_done()) {
      const std::size_t used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      if (ec == http::error::need_more) {
        ec = {};
        break;
      }
      if (ec || used == 0) break;
    }
    if (ec || parser.is_done()) break;
    if (parser.get().body().bytes > kBodyLimit) {
      co_await answerPlain(413, "413 Request Entity Too Large", true, head);
      co_return false;
    }
    auto [readEc, n] =
        co_await socket.async_read_some(buffer.prepare(beast::read_size(buffer, kReadSize)), tuple_awaitable);
    if (readEc) co_return false;  // the client went away before its body ended
    buffer.commit(n);
  }
  if (ec) {
    co_await answerPlain(400, "400 Bad Request", true, head);  // a malformed chunked body
    co_return false;
  }
  co_return true;
}

asio::awaitable<void> Connection::run() {
  struct StopTimer {
    Connection& connection;
    ~StopTimer() { connection.stopTimer(); }
  } stopTimerAtEnd{*this};
  beast::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  socket.native_non_blocking(true, ignored);

  for (bool first = true;; first = false) {
    Parser parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(boost::none);  // bodies are dropped as they arrive; kBodyLimit bounds them

    const beast::error_code ec = co_await readHeader(parser, first);
    // The method is known once the request line has been parsed.
    const bool head = parser.get().method() == http::verb::head;
    if (ec) {
      if (ec == http::error::header_limit) {
        co_await answerPlain(431, "431 Request Header Fields Too Large", true, head);
      } else if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
                 ec != http::error::end_of_stream && ec != http::error::partial_message) {
        co_await answerPlain(400, "400 Bad Request", true, head);
      }
      co_return;  // timeouts, resets and closes end the connection without an answer
    }
    const auto& req = parser.get();

    // Only a final "chunked" frames a request body of unknown length; any other transfer
    // coding, or one sent by an HTTP/1.0 client, leaves no safe way to find where the next
    // request starts (RFC 9112 section 6.3).
    if (req.count(http::field::transfer_encoding) > 0 && (!parser.chunked() || req.version() < 11)) {
      co_await answerPlain(400, "400 Bad Request", true, head);
      co_return;
    }
    if (req.target() == "*") {
      if (req.method_string() != "OPTIONS") {
        co_await answerPlain(400, "400 Bad Request", true, head);
        co_return;
      }
      if (!parser.is_done() && !co_await discardBody(parser, head)) co_return;
      co_await answerPlain(200, "", !req.keep_alive());
      if (!req.keep_alive()) co_return;
      continue;
    }
    const auto hosts = req.count(http::field::host);
    if (hosts > 1 || (hosts == 0 && req.version() >= 11)) {
      co_await answerPlain(400, "400 Bad Request: missing or repeated Host", true, head);
      co_return;
    }
    auto target = parseTarget(req.target(), req[http::field::host]);
    if (!target) {
      co_await answerPlain(400, "400 Bad Request", true, head);
      co_return;
    }
    const bool keepAlive = req.keep_alive() && req.version() >= 11;

    Request request(req.base(), std::move(target->host), std::move(target->path));
    bool closeAfter = !keepAlive;
    if (!parser.is_done()) {
      if (handler_.refusesOutright(request)) {
        closeAfter = true;  // answered at once; the body is never read
      } else if (!co_await discardBody(parser, head)) {
        co_return;
      }
    }
    ResponseWriter writer(*this, head, !closeAfter);
    co_await handler_.ServeHTTP(writer, request);
    co_await writer.finishResponse();
    if (!writer.keepAlive()) {
      if (writer.failed()) closeNow();
      else co_await closeGracefully();
      co_return;
    }
  }
}

void ResponseFields::clear() {
  text_.clear();
  fields_.clear();
  removed_ = false;
}

bool ResponseFields::named(const Field& f, std::string_view name) const {
  if (f.nameLength != name.size()) return false;
  const std::string_view stored(text_.data() + f.at, f.nameLength);
  return stored == name || beast::iequals(stored, name);
}

std::size_t ResponseFields::find(std::string_view name) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (named(fields_[i], name)) return i;
  }
  return kNone;
}

void ResponseFields::set(std::string_view name, std::string_view value) {
  if (value.data() >= text_.data() && value.data() < text_.data() + text_.size()) {
    const std::string copy(value);  // a value read from these very fields
    set(name, copy);
    return;
  }
  remove(name);
  const std::size_t at = text_.size();
  text_.append(name).append(": ").append(value).append(kCrlf);
  bool upper = true;
  for (std::size_t i = at; i < at + name.size(); ++i) {
    char& c = text_[i];
    if (c >= 'a' && c <= 'z' && upper) c = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z' && !upper) c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  fields_.push_back(
      {static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(name.size()), static_cast<std::uint32_t>(value.size())});
}

void ResponseFields::remove(std::string_view name) {
  if (find(name) == kNone) return;
  std::erase_if(fields_, [&](const Field& f) { return named(f, name); });
  removed_ = true;
}

std::string_view ResponseFields::get(std::string_view name) const {
  const std::size_t i = find(name);
  if (i == kNone) return {};
  const Field& f = fields_[i];
  return std::string_view(text_.data() + f.at + f.nameLength + 2, f.valueLength);
}

void ResponseFields::appendTo(std::string& out) const {
  if (!removed_) {
    out += text_;  // every line still counts, in order
    return;
  }
  for (const Field& f : fields_) out.append(text_, f.at, f.nameLength + f.valueLength + 4);
}

ResponseWriter::ResponseWriter(Connection& connection, bool headRequest, bool keepAlive)
    : connection_(connection), fields_(connection.fields), head_(headRequest), keepAlive_(keepAlive) {
  fields_.clear();
}

void ResponseWriter::setHeader(std::string_view name, std::string_view value) { fields_.set(name, value); }

void ResponseWriter::removeHeader(std::string_view name) { fields_.remove(name); }

std::string_view ResponseWriter::header(std::string_view name) const { return fields_.get(name); }

bool ResponseWriter::hasHeader(std::string_view name) const { return fields_.has(name); }

bool ResponseWriter::bodyFramedByLength() const { return fields_.has("Content-Length"); }

std::string& ResponseWriter::serializeHead() {
  if (!fields_.has("Date")) fields_.set("Date", httpDateNow());
  if (!keepAlive_) fields_.set("Connection", "close");
  if (chunked_) fields_.set("Transfer-Encoding", "chunked");
  std::string& out = connection_.out;
  out.clear();
  appendStatusLine(out, status_);
  fields_.appendTo(out);
  out += kCrlf;
  return out;
}

// Sends the status line and headers, and `firstBody` in the same write. `moreFollows`
// holds the head back until the body that follows (sendfile) fills the packet.
asio::awaitable<bool> ResponseWriter::sendHeader(std::string_view firstBody, bool moreFollows) {
  headerSent_ = true;
  std::string& head = serializeHead();
  bool ok;
  if (chunked_ && !firstBody.empty()) {
    appendChunkSize(head, firstBody.size());
    const std::array<asio::const_buffer, 3> bufs{asio::buffer(head), asio::buffer(firstBody), asio::buffer(kCrlf)};
    ok = co_await connection_.writeAll(bufs);
  } else {
    const std::array<asio::const_buffer, 2> bufs{asio::buffer(head), asio::buffer(firstBody)};
    ok = co_await connection_.writeAll(bufs, moreFollows ? MSG_MORE : 0);
  }
  if (!ok) failed_ = true;
  bodySent_ += firstBody.size();
  co_return !failed_;
}

asio::awaitable<bool> ResponseWriter::sendChunk(std::string_view bytes) {
  std::string& size = connection_.out;
  size.clear();
  appendChunkSize(size, bytes.size());
  const std::array<asio::const_buffer, 3> bufs{asio::buffer(size), asio::buffer(bytes), asio::buffer(kCrlf)};
  if (!co_await connection_.writeAll(bufs)) failed_ = true;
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
  const std::array<asio::const_buffer, 1> bufs{asio::buffer(bytes)};
  if (!co_await connection_.writeAll(bufs)) failed_ = true;
  else bodySent_ += bytes.size();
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
    // Head and body in one buffer and one write.
    std::string& out = serializeHead();
    const std::size_t headLength = out.size();
    out.resize(headLength + length);
    if (!platform::readFullyAt(fd, out.data() + headLength, length, offset)) {
      failed_ = true;  // the file ended early: nothing has been sent, the connection closes
      co_return false;
    }
    headerSent_ = true;
    const std::array<asio::const_buffer, 1> bufs{asio::buffer(out)};
    if (!co_await connection_.writeAll(bufs)) failed_ = true;
    else bodySent_ += length;
    co_return !failed_;
  }
  if (!headerSent_ &&
      !(bodyFramedByLength() ? co_await sendHeader({}, platform::kHaveSendFile) : co_await flush()))
    co_return false;

  auto& socket = connection_.socket;
  if (!chunked_ && platform::kHaveSendFile) {
    std::uint64_t left = length;
    bool broken = false;
    while (left > 0 && !broken) {
      auto sent = platform::sendFileChunk(socket.native_handle(), fd, offset, left);
      if (sent.wouldBlock) {
        auto [waitEc] = co_await socket.async_wait(tcp::socket::wait_write, tuple_awaitable);
        broken = static_cast<bool>(waitEc);
        continue;
      }
      if (sent.bytes == 0) break;  // error, or the file ended early
      offset += sent.bytes;
      left -= sent.bytes;
      bodySent_ += sent.bytes;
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

asio::awaitable<bool> ResponseWriter::clientGoneBefore(Clock::time_point until) {
  Connection& c = connection_;
  auto& socket = c.socket;
  c.woken_ = false;
  c.setDeadline(until, Connection::OnDeadline::wake);
  bool gone = false;
  while (!c.woken_) {
    auto [ec] = co_await socket.async_wait(tcp::socket::wait_read, tuple_awaitable);
    if (c.woken_) break;  // bytes that came at the same moment are read at the next wait
    if (ec) {
      gone = true;
      break;
    }
    auto space = c.buffer.prepare(4096);
    const ssize_t n = ::recv(socket.native_handle(), space.data(), space.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n <= 0) {
      gone = true;
      break;
    }
    c.buffer.commit(static_cast<std::size_t>(n));
    if (c.buffer.size() > kMaxStashed) {  // not a well-behaved client
      gone = true;
      break;
    }
  }
  c.setDeadline(Clock::time_point::max());
  co_return gone;
}

asio::awaitable<void> ResponseWriter::finishResponse() {
  if (failed_) co_return;
  if (!headerSent_) {
    const std::uint64_t bodyLength = head_ ? headBodyBytes_ : held_.size();
    if (!bodyFramedByLength() && statusAllowsBody(status()) && !(head_ && bodyLength == 0))
      setHeader("Content-Length", std::to_string(bodyLength));
    if (!statusAllowsBody(status())) removeHeader("Content-Length");
    co_await sendHeader(head_ ? std::string_view() : std::string_view(held_));
    co_return;
  }
  if (chunked_) {
    if (!held_.empty() && !co_await flush()) co_return;
    const std::array<asio::const_buffer, 1> last{asio::buffer(std::string_view("0\r\n\r\n"))};
    if (!co_await connection_.writeAll(last)) failed_ = true;
    co_return;
  }
  if (!keepAlive_) co_return;
  // A length-framed body that fell short cannot be continued: the connection must close.
  if (!head_ && bodyFramedByLength() && std::to_string(bodySent_) != header("Content-Length")) failed_ = true;
}

HttpServer::HttpServer(asio::io_context& io, Handler& handler, ServerLimits limits,
                       std::vector<asio::io_context*> connectionContexts)
    : io_(io),
      handler_(handler),
      limits_(limits),
      connectionContexts_(std::move(connectionContexts)),
      acceptor_(io) {}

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
  // The loop reports its own end; an exception ends serving with an error instead of
  // leaving the process running without a listener.
  auto reported = std::make_shared<std::function<void(Status)>>(std::move(done));
  spawnGuarded(acceptor_.get_executor(), acceptLoop([reported](Status s) { (*reported)(std::move(s)); }),
               "http: accept loop failed", [reported](Error e) { (*reported)(std::move(e)); });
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
    tcp::socket socket = connectionContexts_.empty()
                             ? tcp::socket(asio::make_strand(io_))
                             : tcp::socket(*connectionContexts_[nextContext_++ % connectionContexts_.size()]);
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
    const auto executor = socket.get_executor();
    spawnGuarded(executor, serveConnection(std::move(socket), handler_, limits_), "http: panic serving connection",
                 [](const Error& e) { platform::logLine(e.message); });
  }
}

asio::awaitable<void> serveConnection(tcp::socket socket, Handler& handler, ServerLimits limits) {
  // Shared: the connection's deadline timer holds it too.
  auto connection = std::make_shared<Connection>(std::move(socket), handler, limits);
  co_await connection->run();
}

}  // namespace tamsok::server
