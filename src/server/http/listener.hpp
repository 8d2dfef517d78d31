// The listening HTTP server of serve mode: it binds, accepts, and hands each connection to
// serveConnection() on the executor it belongs to.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "async/asio.hpp"
#include "base/result.hpp"
#include "http/connection.hpp"
#include "http/handler.hpp"
#include "platform/tcp_sockets.hpp"

namespace tamsok::http {

// What a listen() that succeeded could not make sure of.
struct ListenCaveats {
  // Where a bind with address reuse succeeds beside a program that listens at the port on
  // every address (macOS), the machine's list of sockets is read first; when it cannot be
  // (a sandbox that denies it), the bind alone decides, and this says so and why.
  std::optional<Error> sharingUnchecked;
};

// The machine's TCP sockets where binding cannot tell (platform::tcpSocketsWhereBindCannotTell).
using SocketList = std::function<Result<std::vector<platform::TcpSocketEntry>>()>;

// Before binding `endpoint` with address reuse: "address in use" when `listSockets` shows a
// program that listens at its port on every IPv4 address, whose connections to the endpoint
// the bind would take over; otherwise what could not be made sure of. A wildcard endpoint
// or an ephemeral port is not looked up: neither can take another program's connections so.
Result<ListenCaveats> checkPortSharing(const tcp::endpoint& endpoint, const SocketList& listSockets);

// listen() builds the event loop of `io` (buildEventLoop), binds (SO_REUSEADDR first) and must have succeeded before
// serve(); serve() accepts until shutdown() closes the listener or accepting fails for good. Accepted connections go
// to `connectionContexts` in turn, each of which must have its event loop built and be run by one thread only, so
// that a connection needs no strand; without them every connection runs on a strand of `io`.
class HttpServer {
 public:
  HttpServer(asio::io_context& io, Handler& handler, ServerLimits limits = {},
             std::vector<asio::io_context*> connectionContexts = {});
  ~HttpServer();

  Result<ListenCaveats> listen(const tcp::endpoint& endpoint);
  // Runs the accept loop on the io_context; `done` receives the outcome: success after
  // shutdown(), else the error with which accepting ended. A shortage of descriptors or
  // memory pauses accepting while connections are open, since one of them ending frees
  // what the next needs; with none open nothing would, and the descriptor shortage ends it.
  void serve(std::function<void(Status)> done);
  // Graceful shutdown: the listener closes at once; open connections are left to end.
  void shutdown();
  // Ends the hold of every response held open as a stream now (ResponseWriter::holdStream):
  // each handler goes on from there. Safe from any thread.
  void endHeldStreams();
  [[nodiscard]] tcp::endpoint localEndpoint() const;

 private:
  asio::awaitable<void> acceptLoop(std::function<void(Status)> done);
  // A socket for the next connection on its context (in turn).
  tcp::socket nextSocket();

  asio::io_context& io_;
  Handler& handler_;
  ServerLimits limits_;
  std::vector<asio::io_context*> connectionContexts_;
  std::size_t nextContext_ = 0;
  // Made by listen(), once the context's event loop is built.
  std::optional<tcp::acceptor> acceptor_;
  std::shared_ptr<bool> shuttingDown_ = std::make_shared<bool>(false);
  // Connections accepted whose sockets are not closed yet, on whichever context; shared
  // with each connection's task, which may outlive the server.
  std::shared_ptr<std::atomic<std::size_t>> openConnections_ = std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace tamsok::http
