#include "http/header_checks.hpp"

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>

namespace tamsok::http {

std::optional<PlainAnswer> answerToUnreadHeader(const beast::error_code& ec) {
  if (ec == beast::http::error::header_limit) return PlainAnswer{431, "431 Request Header Fields Too Large"};
  if (ec.category() == beast::http::make_error_code(beast::http::error::bad_target).category() &&
      ec != beast::http::error::end_of_stream && ec != beast::http::error::partial_message)
    return PlainAnswer{400, "400 Bad Request"};
  return std::nullopt;
}

std::optional<std::string_view> headerRefusal(const beast::http::request<DiscardedBody>& req, bool chunked) {
  // Only a final "chunked" frames a request body of unknown length; any other transfer
  // coding, or one sent by an HTTP/1.0 client, leaves no safe way to find where the next
  // request starts (RFC 9112 section 6.3).
  if (req.count(beast::http::field::transfer_encoding) > 0 && (!chunked || req.version() < 11))
    return "400 Bad Request";
  if (req.target() == "*") {
    if (req.method_string() != "OPTIONS") return "400 Bad Request";
    return std::nullopt;  // answered by the facility itself
  }
  const auto hosts = req.count(beast::http::field::host);
  if (hosts > 1 || (hosts == 0 && req.version() >= 11)) return "400 Bad Request: missing or repeated Host";
  return std::nullopt;
}

}  // namespace tamsok::http
