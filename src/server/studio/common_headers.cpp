/*
 * Puts one fixed set of caching, referrer, content-type, cross-origin and content-security headers
 * on a response, whatever the request was.
 */
#include "studio/common_headers.hpp"

namespace tamsok::studio_server {

void setCommonHeaders(http::ResponseWriter& w) {
  w.setHeader("Cache-Control", "no-store");
  w.setHeader("Referrer-Policy", "no-referrer");
  w.setHeader("X-Content-Type-Options", "nosniff");
  w.setHeader("Cross-Origin-Resource-Policy", "same-origin");
  w.setHeader("Content-Security-Policy", kContentSecurityPolicy);
}

}  // namespace tamsok::studio_server
