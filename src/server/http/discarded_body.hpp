// The body type of every request the server reads, and the read that drops a body so that
// the next request can be found behind it.
#pragma once

#include <cstddef>
#include <cstdint>

#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/optional/optional.hpp>

#include "async/asio.hpp"

namespace tamsok::http {

// A request body nothing uses: its bytes are counted and dropped as they arrive, so a
// connection holds no more of it than its read buffer.
struct DiscardedBody {
  struct value_type {
    std::uint64_t bytes = 0;  // dropped so far
  };

  class reader {
   public:
    template <bool IsRequest, class Fields>
    reader(beast::http::header<IsRequest, Fields>& /*header*/, value_type& dropped) : dropped_(dropped) {}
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

using RequestParser = beast::http::request_parser<DiscardedBody>;

// The most bytes asked of one read of a request, its header or its body.
inline constexpr std::size_t kRequestReadSize = 65536;

// How the read of a body to drop ended.
enum class BodyEnd : std::uint8_t {
  read,        // all of it: the next request follows
  tooLarge,    // more than the connection reads to find the next request (stated or sent)
  malformed,   // a chunked body that does not parse
  unfinished,  // the client went away first, or could not be told to go on
};

// Reads the rest of the body of the request in `parser` (what `buffer` holds first) and drops
// it, telling a client that asked (Expect: 100-continue) to send it first. Nothing is
// answered: after anything but `read`, the connection answers as it sees fit and closes.
asio::awaitable<BodyEnd> discardBody(tcp::socket& socket, beast::flat_buffer& buffer, RequestParser& parser);

}  // namespace tamsok::http
