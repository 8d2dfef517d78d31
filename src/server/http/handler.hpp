// The interface between the HTTP facility and the code that answers its requests, and the
// one rule for the coroutines on a held stream's way (the held path).
#pragma once

#include "async/asio.hpp"
#include "http/request.hpp"
#include "http/response_writer.hpp"

namespace tamsok::http {

// The held path: the way from a connection's task through ServeHTTP() and its routes to the
// wait of a held stream (ResponseWriter::holdStream), which a browser tab keeps open for as
// long as the tab stays. Every coroutine frame suspended on that way stays allocated as long,
// for every held tab, and those frames are most of what a tab costs the server. So on the held
// path no function gets a frame of its own only to pick or pass on its callee: it is no
// coroutine, and hands back its callee's awaitable unstarted for its caller to await directly.
// A coroutine is kept only where something must live across an await (the connection's loop,
// a handler's bookkeeping around its answer, the stream's route, its wait), and its frame
// holds nothing the stream does not need. Asio hands a freed frame on to the next one that
// fits, so a large frame freed on the way can become one of the stream's: there, a frame is
// made only where an operation must wait. Off the path, a function that only picks its callee
// keeps the same shape, which saves a frame on every request. The notes that call a function
// "no coroutine" point here.

// One call per request, on the connection's coroutine; ServeHTTP() is on the held path.
// Request bodies never reach the handler: the facility reads and drops them.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual asio::awaitable<void> ServeHTTP(ResponseWriter& w, const Request& r) = 0;
  // True when the handler turns this request away whatever its body holds. The facility
  // then answers before the body has arrived and closes, instead of reading the body.
  [[nodiscard]] virtual bool refusesOutright(const Request& /*r*/) const { return false; }
};

}  // namespace tamsok::http
