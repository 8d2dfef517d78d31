/*
 * Turns a request's host, origin and method into a 403, a 405 or a pass; the first failing check
 * decides.
 */
#include "studio/gate.hpp"

#include "base/product.hpp"

namespace tamsok::studio_server {

bool isHealthOptions(const http::Request& r) { return r.path() == kHealthPath && r.method() == "OPTIONS"; }

std::optional<Refusal> gateRefusal(const http::Request& r) {
  if (r.host() != kStudioAddress) return Refusal{403, "Unexpected host"};
  const std::string_view origin = r.header("Origin");
  if (!origin.empty() && origin != kStudioOrigin) return Refusal{403, "Unexpected origin"};
  // Has to come before the method check, which would answer this OPTIONS request with 405.
  if (isHealthOptions(r)) return std::nullopt;
  if (r.method() != "GET" && r.method() != "HEAD") return Refusal{405, "Method not allowed"};
  return std::nullopt;
}

}  // namespace tamsok::studio_server
