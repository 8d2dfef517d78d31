/*
 * Answers health requests in two layers: the inner function writes the headers and the signature,
 * and the OPTIONS handler calls it only while the server is not ending.
 */
#include "studio/health.hpp"

#include <string>

#include "base/product.hpp"
#include "build_settings.hpp"
#include "http/error_response.hpp"

namespace tamsok::studio_server {

asio::awaitable<void> writeHealth(const HealthState& s, http::ResponseWriter& w, const http::Request& r) {
  w.setHeader("Cache-Control", "no-store");
  w.setHeader("Content-Type", "text/plain; charset=utf-8");
  w.setHeader(kVersionHeader, build::kVersion);
  w.setHeader(kStartPagesHeader, std::to_string(s.startPagesServed()));
  if (s.studioReplaced()) w.setHeader(kStudioStateHeader, kStudioReplacedValue);
  // Leaves only after every header is set, so HEAD gets the same ones as GET.
  if (r.isHead()) co_return;
  co_await w.write(kHealthSignature);
}

asio::awaitable<void> serveHealthOptions(HealthState& s, http::ResponseWriter& w, const http::Request& r) {
  if (s.isEnding()) {
    co_await http::writeError(w, "Closing", 503);
    co_return;
  }
  co_await writeHealth(s, w, r);
}

}  // namespace tamsok::studio_server
