// Reading a request body only to drop it, so that the next request can be found behind it.
#include "http/discarded_body.hpp"

#include <array>
#include <string_view>

#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

#include "async/tokens.hpp"
#include "http/socket_writes.hpp"

namespace tamsok::http {
namespace {

// A request body is read only to find where the next request starts; past this size the
// connection is closed after the answer instead.
constexpr std::uint64_t kBodyLimit = std::uint64_t{1024} * 1024;

}  // namespace

asio::awaitable<BodyEnd> discardBody(tcp::socket& socket, beast::flat_buffer& buffer, RequestParser& parser) {
  const auto length = parser.content_length();
  if (length && *length > kBodyLimit) co_return BodyEnd::tooLarge;
  // A client that asked to be told before it sends the body is told now (RFC 9110
  // section 10.1.1); one that did not has sent it already.
  if (beast::iequals(parser.get()[beast::http::field::expect], "100-continue")) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    const std::array<asio::const_buffer, 1> bufs{asio::buffer(kContinue)};
    if (!co_await writeAllTo(socket, bufs, MoreFollows::no)) co_return BodyEnd::unfinished;
  }
  beast::error_code ec;
  for (;;) {
    // The parser stops after each piece (a chunk's size line, its data), so it is fed
    // until it wants more than the buffer holds.
    while (buffer.size() > 0 && !parser.is_done()) {
      const std::size_t used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      if (ec == beast::http::error::need_more) {
        ec = {};
        break;
      }
      if (ec || used == 0) break;
    }
    if (ec || parser.is_done()) break;
    if (parser.get().body().bytes > kBodyLimit) co_return BodyEnd::tooLarge;
    auto [readEc, n] =
        co_await socket.async_read_some(buffer.prepare(beast::read_size(buffer, kRequestReadSize)), kAsTuple);
    if (readEc) co_return BodyEnd::unfinished;
    buffer.commit(n);
  }
  co_return ec ? BodyEnd::malformed : BodyEnd::read;
}

}  // namespace tamsok::http
