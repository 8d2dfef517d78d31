// The listening server: binding, the accept loop with its back-off when descriptors or
// memory run out (its end when no connection is open to free them), and the hand-over of
// each accepted socket to its connection's executor.
#include "http/listener.hpp"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>

#include "async/asio.hpp"
#include "async/guarded_task.hpp"
#include "async/io_object.hpp"
#include "async/tokens.hpp"
#include "http/accept_backoff.hpp"
#include "http/event_loop.hpp"
#include "http/stream_ticker.hpp"
#include "platform/log_line.hpp"
#include "platform/port_sharing.hpp"

namespace tamsok::http {

namespace {

std::string listenContext(const tcp::endpoint& endpoint) {
  return "listen tcp " + endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

std::string acceptContext(const tcp::acceptor& acceptor) {
  beast::error_code ec;
  const tcp::endpoint endpoint = acceptor.local_endpoint(ec);
  return "accept tcp " + endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

bool isDescriptorShortage(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == std::errc::too_many_files_open_in_system;
}

// Shortages worth waiting out: a connection that ends frees descriptors and memory.
bool isPassingShortage(const beast::error_code& ec) {
  return isDescriptorShortage(ec) || ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

// A connection from its accept until its socket is closed.
class OpenConnection {
 public:
  explicit OpenConnection(std::shared_ptr<std::atomic<std::size_t>> count) : count_(std::move(count)) { ++*count_; }
  ~OpenConnection() { --*count_; }
  OpenConnection(const OpenConnection&) = delete;
  OpenConnection& operator=(const OpenConnection&) = delete;

 private:
  std::shared_ptr<std::atomic<std::size_t>> count_;
};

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
  if (Status loop = buildEventLoop(io_, context); !loop) return std::move(loop).error();
  tcp::acceptor& acceptor = acceptor_.emplace(io_);
  beast::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
#ifdef _WIN32
  // Windows' SO_REUSEADDR would let another program take the port (port_sharing.hpp).
  if (!ec) acceptor.set_option(platform::ExclusiveAddressUse(true), ec);
#else
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
#endif
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    beast::error_code ignored;
    acceptor.close(ignored);
    return Error::fromCode(errnoCause(ec), context);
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
  const std::string context = acceptContext(acceptor);
  AcceptBackoff backoff;
  for (;;) {
    tcp::socket socket = nextSocket();
    // Read before the accept: a connection that closes on another thread during a failed
    // accept frees its descriptor too late for that one, but in time for the next.
    const bool noneOpen = openConnections_->load() == 0;
    auto [ec] = co_await acceptor.async_accept(socket, kAsTuple);
    if (*shuttingDown_) {
      done({});
      co_return;
    }
    if (ec == asio::error::connection_aborted) continue;  // the client gave up in the backlog
    if (ec) {
      // Descriptors come back as connections end, and nothing else here holds them for a
      // while: with none open the shortage lasts, and serving ends with it.
      if (!isPassingShortage(ec) || (isDescriptorShortage(ec) && noneOpen)) {
        done(Error::fromCode(errnoCause(ec), context));
        co_return;
      }
      const AcceptBackoff::Retry retry = backoff.failed(AcceptBackoff::Clock::now());
      if (retry.beginsShortage) {
        platform::logLine("http: Accept error: " + ec.message() + "; accepting pauses and retries, up to " +
                          std::to_string(AcceptBackoff::kLongestPause.count()) + "ms apart, until it passes");
      }
      asio::steady_timer pause(acceptor.get_executor(), retry.pause);
      co_await pause.async_wait(kAsTuple);
      continue;
    }
    backoff.accepted();
    const auto executor = socket.get_executor();
    auto connection =
        serveConnection(std::move(socket), handler_, limits_, std::make_shared<OpenConnection>(openConnections_));
    if (!connection) {
      platform::logLine(connection.error().message);
      continue;
    }
    // As spawnGuarded() does, with a handler that holds nothing: it stays in the frame of
    // every open connection (the held path, http/handler.hpp).
    asio::co_spawn(executor, *std::move(connection), [](const std::exception_ptr& failure) {
      if (failure) platform::logLine("http: panic serving connection: " + describeFailure(failure));
    });
  }
}

}  // namespace tamsok::http
