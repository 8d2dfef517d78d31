// What the facility answers by itself to a request header that it cannot read, or that it
// reads and refuses before any handler sees the request.
#pragma once

#include <optional>
#include <string_view>

#include <boost/beast/http/message.hpp>

#include "http/discarded_body.hpp"
#include "http/request.hpp"

namespace tamsok::http {

struct PlainAnswer {
  unsigned status;
  std::string_view body;
};

// The answer to a header that could not be read: none for timeouts, resets and closes.
std::optional<PlainAnswer> answerToUnreadHeader(const beast::error_code& ec);

// Why the facility refuses a request whose header it has read; none when it may go on.
// `chunked`: the parser found a final "chunked" coding.
std::optional<std::string_view> headerRefusal(const beast::http::request<DiscardedBody>& req, bool chunked);

}  // namespace tamsok::http
