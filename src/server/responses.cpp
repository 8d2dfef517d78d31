// Error responses and the common security headers.
#include "server/responses.hpp"

#include <string>

namespace tamsok::server {

asio::awaitable<void> writeError(ResponseWriter& w, std::string_view message, unsigned status) {
  // A length set earlier for another body would not match the message written here.
  w.removeHeader("Content-Length");
  w.setHeader("Content-Type", "text/plain; charset=utf-8");
  w.setHeader("X-Content-Type-Options", "nosniff");
  w.setStatus(status);
  // The copy lives in the coroutine's frame, so the bytes stay valid until the write completes;
  // "Closing" goes out as 8 bytes.
  std::string body(message);
  body.push_back('\n');
  co_await w.write(body);
}

void setCommonHeaders(ResponseWriter& w) {
  w.setHeader("Cache-Control", "no-store");
  w.setHeader("Referrer-Policy", "no-referrer");
  w.setHeader("X-Content-Type-Options", "nosniff");
  w.setHeader("Cross-Origin-Resource-Policy", "same-origin");
  w.setHeader("Content-Security-Policy", kContentSecurityPolicy);
}

}  // namespace tamsok::server
