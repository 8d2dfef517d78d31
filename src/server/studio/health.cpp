// The health endpoint.
#include "studio/health.hpp"

#include "base/product.hpp"
#include "build_settings.hpp"
#include "http/error_response.hpp"

namespace tamsok::server {

asio::awaitable<void> writeHealth(ResponseWriter& w, const Request& r) {
  w.setHeader("Cache-Control", "no-store");
  w.setHeader("Content-Type", "text/plain; charset=utf-8");
  w.setHeader(kVersionHeader, build::kVersion);
  if (r.isHead()) co_return;
  co_await w.write(kHealthSignature);
}

asio::awaitable<void> serveHealthOptions(HealthState& s, ResponseWriter& w, const Request& r) {
  if (s.isEnding()) {
    co_await writeError(w, "Closing", 503);
    co_return;
  }
  co_await writeHealth(w, r);
}

}  // namespace tamsok::server
