// The health endpoint: how the launcher learns that a studio server listens here, which
// version it runs, and whether it is still serving.
#pragma once

#include <cstdint>

#include "http/request.hpp"
#include "http/response_writer.hpp"

namespace tamsok::studio_server {

// What the health endpoint reads of the server it reports on; the studio record is one.
class HealthState {
 public:
  // True once the server has begun to end and admits no more counted requests.
  [[nodiscard]] virtual bool isEnding() = 0;
  // True once the studio folder no longer holds what the server serves.
  [[nodiscard]] virtual bool studioReplaced() const = 0;
  // How many times the start document has been served to a GET.
  [[nodiscard]] virtual std::uint64_t startPagesServed() const = 0;

 protected:
  ~HealthState() = default;
};

// The health response: four headers (a fifth once the studio is replaced) and, except for
// HEAD, the signature as the body.
asio::awaitable<void> writeHealth(const HealthState& s, http::ResponseWriter& w, const http::Request& r);

// OPTIONS on the health path: never counted, none of the common headers; "Closing" once
// the server is ending.
asio::awaitable<void> serveHealthOptions(HealthState& s, http::ResponseWriter& w, const http::Request& r);

}  // namespace tamsok::studio_server
