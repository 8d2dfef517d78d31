// The listening HTTP server of serve mode: it binds, accepts, and hands each connection to
// serveConnection() on the executor it belongs to.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "base/result.hpp"
#include "http/connection.hpp"
#include "http/handler.hpp"

namespace tamsok::http {

// listen() binds (SO_REUSEADDR first) and must have succeeded before serve(); serve() accepts until shutdown() closes
// the listener or accepting fails for good. Accepted connections go to `connectionContexts` in turn, each of which must
// be run by one thread only, so that a connection needs no strand; without them every connection runs on a strand of
// `io`.
class HttpServer {
 public:
  HttpServer(asio::io_context& io, Handler& handler, ServerLimits limits = {},
             std::vector<asio::io_context*> connectionContexts = {});
  ~HttpServer();

  Status listen(const tcp::endpoint& endpoint);
  // Runs the accept loop on the io_context; `done` receives the outcome: success after
  // shutdown(), else the error with which accepting ended.
  void serve(std::function<void(Status)> done);
  // Graceful shutdown: the listener closes at once; open connections are left to end.
  void shutdown();
  [[nodiscard]] tcp::endpoint localEndpoint() const;

 private:
  asio::awaitable<void> acceptLoop(std::function<void(Status)> done);
  // A socket for the next connection on its context (in turn); throws when that context's
  // reactor cannot be built.
  tcp::socket nextSocket();

  asio::io_context& io_;
  Handler& handler_;
  ServerLimits limits_;
  std::vector<asio::io_context*> connectionContexts_;
  std::size_t nextContext_ = 0;
  // Made by listen(): as the context's first I/O object it builds the reactor, which can
  // fail for want of descriptors.
  std::optional<tcp::acceptor> acceptor_;
  std::shared_ptr<bool> shuttingDown_ = std::make_shared<bool>(false);
};

}  // namespace tamsok::http
