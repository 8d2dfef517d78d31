// The body type of every request the server reads.
#pragma once

#include <cstddef>
#include <cstdint>

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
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

}  // namespace tamsok::http
