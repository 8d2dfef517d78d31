// The interface between the HTTP facility and the code that answers its requests.
#pragma once

#include "async/asio.hpp"
#include "http/request.hpp"
#include "http/response_writer.hpp"

namespace tamsok::http {

// One call per request, on the connection's coroutine. Request bodies never reach the
// handler: the facility reads and drops them.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual asio::awaitable<void> ServeHTTP(ResponseWriter& w, const Request& r) = 0;
  // True when the handler turns this request away whatever its body holds. The facility
  // then answers before the body has arrived and closes, instead of reading the body.
  [[nodiscard]] virtual bool refusesOutright(const Request& /*r*/) const { return false; }
};

}  // namespace tamsok::http
