// The listening server: binding, the accept loop with its back-off when descriptors or
// memory run out, and the hand-over of each accepted socket to its connection's executor.
#include "http/listener.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <tuple>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>

#include "async/guarded_task.hpp"
#include "async/io_object.hpp"
#include "async/tokens.hpp"
#include "http/stream_ticker.hpp"
#include "platform/log_line.hpp"
#include "platform/port_sharing.hpp"

namespace tamsok::http {

namespace {

std::string listenContext(const tcp::endpoint& endpoint) {
  return "listen tcp " + endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

}  // namespace

HttpServer::HttpServer(asio::io_context& io, Handler& handler, ServerLimits limits,
                       std::vector<asio::io_context*> connectionContexts)
    : io_(io), handler_(handler), limits_(limits), connectionContexts_(std::move(connectionContexts)) {}

HttpServer::~HttpServer() = default;

Result<ListenCaveats> checkPortSharing(const tcp::endpoint& endpoint, const SocketList& listSockets) {
  if (endpoint.address().is_unspecified() || endpoint.port() == 0) return ListenCaveats{};
  const auto sockets = listSockets();
  // Not known, so left to the bind: the caller tells of it, since a server that takes another
  // program's connections would otherwise go unexplained.
  if (!sockets) {
    return ListenCaveats{Error(listenContext(endpoint) +
                                   ": cannot tell whether another program listens on every address at this port, so "
                                   "the bind alone decides (" +
                                   sockets.error().message + ")",
                               sockets.error().cause)};
  }
  if (platform::wildcardListenerOn(*sockets, endpoint.port())) {
    return Error::fromErrno(EADDRINUSE, listenContext(endpoint));
  }
  return ListenCaveats{};
}

Result<ListenCaveats> HttpServer::listen(const tcp::endpoint& endpoint) {
  const std::string context = listenContext(endpoint);
  auto caveats = checkPortSharing(endpoint, platform::tcpSocketsWhereBindCannotTell);
  if (!caveats) return caveats;
  auto made = makeIoObject([this] { return tcp::acceptor(io_); }, context);
  if (!made) return std::move(made).error();
  tcp::acceptor& acceptor = acceptor_.emplace(std::move(*made));
  beast::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    beast::error_code ignored;
    acceptor.close(ignored);
    return Error::fromCode(ec, context);
  }
  return caveats;
}

tcp::endpoint HttpServer::localEndpoint() const {
  beast::error_code ec;
  return acceptor_ ? acceptor_->local_endpoint(ec) : tcp::endpoint();
}

void HttpServer::serve(std::function<void(Status)> done) {
  // The loop reports its own end; an exception ends serving with an error instead of
  // leaving the process running without a listener.
  auto reported = std::make_shared<std::function<void(Status)>>(std::move(done));
  if (!acceptor_) {
    asio::post(io_, [reported] { (*reported)(Error("http: serving without a listener")); });
    return;
  }
  spawnGuarded(acceptor_->get_executor(), acceptLoop([reported](Status s) { (*reported)(std::move(s)); }),
               "http: accept loop failed", [reported](Error e) { (*reported)(std::move(e)); });
}

void HttpServer::shutdown() {
  asio::post(io_, [this, flag = shuttingDown_] {
    *flag = true;
    beast::error_code ec;
    if (acceptor_) acceptor_->close(ec);
  });
}

void HttpServer::endHeldStreams() {
  // Each context has its ticker, which lists the held streams of that context.
  asio::use_service<StreamTicker>(io_).endAll();
  for (asio::io_context* context : connectionContexts_) asio::use_service<StreamTicker>(*context).endAll();
}

tcp::socket HttpServer::nextSocket() {
  if (connectionContexts_.empty()) return tcp::socket(asio::make_strand(io_));
  return tcp::socket(*connectionContexts_[nextContext_++ % connectionContexts_.size()]);
}

asio::awaitable<void> HttpServer::acceptLoop(std::function<void(Status)> done) {
  tcp::acceptor& acceptor = *acceptor_;
  auto backoff = std::chrono::milliseconds(5);
  for (;;) {
    // The first socket on a worker's context builds that context's reactor, which takes
    // descriptors too: its failure passes as an accept's does, and the next try goes to
    // the next context.
    std::optional<tcp::socket> socket;
    beast::error_code ec;
    try {
      socket.emplace(nextSocket());
    } catch (const boost::system::system_error& e) {
      ec = e.code();
    }
    if (socket) std::tie(ec) = co_await acceptor.async_accept(*socket, kAsTuple);
    if (*shuttingDown_) {
      done({});
      co_return;
    }
    if (ec) {
      // Running out of descriptors or memory passes; retry after a pause, as other
      // servers do, instead of giving up serving.
      if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
          ec == asio::error::connection_aborted || ec == std::errc::too_many_files_open_in_system) {
        platform::logLine("http: Accept error: " + ec.message() + "; retrying in " + std::to_string(backoff.count()) +
                          "ms");
        asio::steady_timer pause(acceptor.get_executor(), backoff);
        co_await pause.async_wait(kAsTuple);
        backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
        continue;
      }
      done(Error::fromCode(ec, "accept"));
      co_return;
    }
    backoff = std::chrono::milliseconds(5);
    const auto executor = socket->get_executor();
    // As spawnGuarded() does, with a handler that holds nothing: it stays in the frame of
    // every open connection.
    asio::co_spawn(executor, serveConnection(std::move(*socket), handler_, limits_),
                   [](const std::exception_ptr& failure) {
                     if (failure) platform::logLine("http: panic serving connection: " + describeFailure(failure));
                   });
  }
}

}  // namespace tamsok::http
