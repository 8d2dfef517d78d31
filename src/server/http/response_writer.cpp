// Response framing: the head built in the connection's reused buffer and sent together
// with a small body in one sendmsg that usually completes at once; bodies of unknown length
// held until they go out with an exact length or as chunks; files sent without being read
// into memory where the platform allows.
#include "http/response_writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <memory>

#include <boost/beast/http/status.hpp>

#include "async/tokens.hpp"
#include "http/http_date.hpp"
#include "platform/file_io.hpp"

namespace tamsok::http {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kHoldLimit = 4096;         // unframed body held before going chunked
constexpr std::size_t kGatherFileLimit = 16384;  // small files travel in one write with the header
constexpr std::size_t kCopyBuffer = 65536;       // bounded buffer where sendfile is not used

bool statusAllowsBody(unsigned status) { return !(status < 200 || status == 204 || status == 304); }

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

}  // namespace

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
  const auto reason = beast::http::obsolete_reason(static_cast<beast::http::status>(status));
  out.append(reason.data(), reason.size());
  out += kCrlf;
}

ResponseWriter::ResponseWriter(ResponseChannel& channel, bool headRequest, bool keepAlive)
    : channel_(channel), fields_(channel.responseFields()), head_(headRequest), keepAlive_(keepAlive) {
  fields_.clear();
}

bool ResponseWriter::bodyFramedByLength() const { return fields_.has("Content-Length"); }

bool ResponseWriter::sendsBody() const { return !head_ && statusAllowsBody(status_); }

std::string& ResponseWriter::serializeHead() {
  if (!fields_.has("Date")) {
    if (const auto date = httpDate(channel_.wallClock())) fields_.set("Date", *date);
  }
  if (!keepAlive_) fields_.set("Connection", "close");
  if (chunked_) fields_.set("Transfer-Encoding", "chunked");
  std::string& out = channel_.outputBuffer();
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
    ok = co_await channel_.writeAll(bufs, MoreFollows::no);
  } else {
    const std::array<asio::const_buffer, 2> bufs{asio::buffer(head), asio::buffer(firstBody)};
    ok = co_await channel_.writeAll(bufs, moreFollows ? MoreFollows::yes : MoreFollows::no);
  }
  if (!ok) failed_ = true;
  bodySent_ += firstBody.size();
  co_return !failed_;
}

asio::awaitable<bool> ResponseWriter::sendChunk(std::string_view bytes) {
  std::string& size = channel_.outputBuffer();
  size.clear();
  appendChunkSize(size, bytes.size());
  const std::array<asio::const_buffer, 3> bufs{asio::buffer(size), asio::buffer(bytes), asio::buffer(kCrlf)};
  if (!co_await channel_.writeAll(bufs, MoreFollows::no)) failed_ = true;
  co_return !failed_;
}

asio::awaitable<bool> ResponseWriter::write(std::string_view bytes) {
  if (failed_) co_return false;
  if (bytes.empty()) co_return true;
  if (!sendsBody()) {
    // A HEAD response carries the headers a GET would get, its length included.
    if (head_ && !headerSent_) headBodyBytes_ += bytes.size();
    co_return true;
  }
  // Bytes past the stated length would reach the client as the start of the next response:
  // they are left out, and the connection closes after what fits.
  const bool overrun = bodyFramedByLength() && bytes.size() > roomLeft();
  if (overrun) bytes = bytes.substr(0, roomLeft());
  if (!headerSent_ && !bodyFramedByLength()) {
    held_.append(bytes);
    if (held_.size() >= kHoldLimit) co_return co_await flush();
    co_return true;
  }
  if (!headerSent_) {
    co_await sendHeader(bytes);
  } else if (chunked_) {
    co_await sendChunk(bytes);
  } else if (!bytes.empty()) {
    const std::array<asio::const_buffer, 1> bufs{asio::buffer(bytes)};
    if (!co_await channel_.writeAll(bufs, MoreFollows::no))
      failed_ = true;
    else
      bodySent_ += bytes.size();
  }
  if (overrun) failed_ = true;
  co_return !failed_;
}

std::uint64_t ResponseWriter::roomLeft() const {
  const std::string_view stated = header("Content-Length");
  std::uint64_t length = 0;
  const auto [end, ec] = std::from_chars(stated.data(), stated.data() + stated.size(), length);
  if (ec != std::errc() || end != stated.data() + stated.size()) return UINT64_MAX;  // not a length: no limit
  return length > bodySent_ ? length - bodySent_ : 0;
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
    // Chunks while the connection goes on. Where it closes after this answer, the close ends
    // the body instead: the request was HTTP/1.0 (which knows no chunks), asked for
    // "Connection: close", or left its body unread (the handler refused it outright).
    if (keepAlive_) chunked_ = true;
  }
  std::string held = std::move(held_);
  held_.clear();
  co_return co_await sendHeader(sendsBody() ? std::string_view(held) : std::string_view());
}

asio::awaitable<bool> ResponseWriter::writeFile(int fd, std::uint64_t offset, std::uint64_t length) {
  // No coroutine: the held path's rule (http/handler.hpp).
  if (!failed_ && !head_ && length > 0 && !headerSent_ && bodyFramedByLength() && length <= kGatherFileLimit)
    return writeFileWithHead(fd, offset, length);
  return writeFileAfterHead(fd, offset, length);
}

asio::awaitable<bool> ResponseWriter::writeFileWithHead(int fd, std::uint64_t offset, std::uint64_t length) {
  std::string& out = serializeHead();
  const std::size_t headLength = out.size();
  out.resize(headLength + length);
  if (!platform::readFullyAt(fd, out.data() + headLength, length, offset)) {
    failed_ = true;  // the file ended early: nothing has been sent, the connection closes
    co_return false;
  }
  headerSent_ = true;
  const std::array<asio::const_buffer, 1> bufs{asio::buffer(out)};
  if (!co_await channel_.writeAll(bufs, MoreFollows::no))
    failed_ = true;
  else
    bodySent_ += length;
  co_return !failed_;
}

asio::awaitable<bool> ResponseWriter::writeFileAfterHead(int fd, std::uint64_t offset, std::uint64_t length) {
  if (failed_) co_return false;
  if (head_ || length == 0) co_return true;
  const bool byKernel = channel_.sendsFiles();
  if (!headerSent_ && !(bodyFramedByLength() ? co_await sendHeader({}, byKernel) : co_await flush())) co_return false;
  if (chunked_ || !byKernel) co_return co_await copyFile(fd, offset, length);
  const std::uint64_t sent = co_await channel_.sendFile(fd, offset, length);
  bodySent_ += sent;
  if (sent < length) failed_ = true;
  co_return !failed_;
}

asio::awaitable<bool> ResponseWriter::copyFile(int fd, std::uint64_t offset, std::uint64_t length) {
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

asio::awaitable<void> ResponseWriter::holdStream(std::string_view piece, Clock::time_point firstDue,
                                                 Clock::duration period) {
  if (!headerSent_) failed_ = true;  // a stream needs its head sent first; the connection then closes
  // No coroutine: the held path's rule (http/handler.hpp).
  std::string framed;
  if (!head_ && !failed_) {
    if (chunked_) appendChunkSize(framed, piece.size());
    framed.append(piece);
    if (chunked_) framed.append(kCrlf);
  }
  return channel_.holdStream(std::move(framed), firstDue, period, failed_);
}

asio::awaitable<void> ResponseWriter::finishResponse() {
  if (failed_) co_return;
  if (!headerSent_) {
    const std::uint64_t bodyLength = head_ ? headBodyBytes_ : held_.size();
    if (!bodyFramedByLength() && statusAllowsBody(status()) && !(head_ && bodyLength == 0))
      setHeader("Content-Length", std::to_string(bodyLength));
    if (!statusAllowsBody(status())) removeHeader("Content-Length");
    co_await sendHeader(sendsBody() ? std::string_view(held_) : std::string_view());
    co_return;
  }
  if (chunked_) {
    if (!held_.empty() && !co_await flush()) co_return;
    const std::array<asio::const_buffer, 1> last{asio::buffer(std::string_view("0\r\n\r\n"))};
    if (!co_await channel_.writeAll(last, MoreFollows::no)) failed_ = true;
    co_return;
  }
  if (!keepAlive_) co_return;
  // A length-framed body that fell short cannot be continued: the connection must close.
  if (!head_ && bodyFramedByLength() && std::to_string(bodySent_) != header("Content-Length")) failed_ = true;
}

}  // namespace tamsok::http
