// One accepted connection of the HTTP facility, as the listener and tests start it: the
// limits of its request loop, and the loop itself.
#pragma once

#include <chrono>
#include <ctime>
#include <memory>

#include "async/asio.hpp"
#include "base/result.hpp"
#include "http/handler.hpp"
#include "http/request.hpp"

namespace tamsok::http {

struct ServerLimits {
  std::chrono::steady_clock::duration readHeader = std::chrono::seconds(5);
  std::chrono::steady_clock::duration idleKeepAlive = std::chrono::seconds(60);
  // The wall clock that "Date" is read from; tests set one of their own.
  std::time_t (*wallClock)() = [] { return std::time(nullptr); };
};

// The task that serves the requests of one accepted connection until it closes: the same
// code the listener runs for each connection. The socket's executor must be an io_context
// run by one thread, or a strand of an io_context: that context's StreamTicker writes the
// connection's held streams. On any other executor the socket is closed and the connection
// refused with an error. `whileOpen` is let go only once the socket is closed, which may be
// after the task has ended (a timer's handler still holds the connection): the listener
// counts open connections by it.
Result<asio::awaitable<void>> serveConnection(tcp::socket socket, Handler& handler, ServerLimits limits = {},
                                              std::shared_ptr<void> whileOpen = {});

}  // namespace tamsok::http
