// The facility's own refusals of a request header.
#include "http/header_checks.hpp"

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>

namespace tamsok::server {

std::optional<PlainAnswer> answerToUnreadHeader(const beast::error_code& ec) {
  if (ec == http::error::header_limit) return PlainAnswer{431, "431 Request Header Fields Too Large"};
  if (ec.category() == http::make_error_code(http::error::bad_target).category() && ec != http::error::end_of_stream &&
      ec != http::error::partial_message)
    return PlainAnswer{400, "400 Bad Request"};
  return std::nullopt;
}

std::optional<std::string_view> headerRefusal(const http::request<DiscardedBody>& req, bool chunked) {
  // Only a final "chunked" frames a request body of unknown length; any other transfer
  // coding, or one sent by an HTTP/1.0 client, leaves no safe way to find where the next
  // request starts (RFC 9112 section 6.3).
  if (req.count(http::field::transfer_encoding) > 0 && (!chunked || req.version() < 11)) return "400 Bad Request";
  if (req.target() == "*") {
    if (req.method_string() != "OPTIONS") return "400 Bad Request";
    return std::nullopt;  // answered by the facility itself
  }
  const auto hosts = req.count(http::field::host);
  if (hosts > 1 || (hosts == 0 && req.version() >= 11)) return "400 Bad Request: missing or repeated Host";
  return std::nullopt;
}

}  // namespace tamsok::server
