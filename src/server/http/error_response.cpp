/*
 * Sends a plain-text error response, first removing any earlier "Content-Length", since that
 * length need not match the message plus its line feed.
 */
#include "http/error_response.hpp"

#include <string>

namespace tamsok::http {

asio::awaitable<void> writeError(ResponseWriter& w, std::string_view message, unsigned status) {
  w.removeHeader("Content-Length");
  w.setHeader("Content-Type", "text/plain; charset=utf-8");
  w.setHeader("X-Content-Type-Options", "nosniff");
  w.setStatus(status);
  std::string body(message);
  body.push_back('\n');
  co_await w.write(body);
}

}  // namespace tamsok::http
