/*
 * Plays prepared answers to one client at a time from a background thread. The constructor binds
 * the port, and listens if asked to, before starting the thread; run() then polls for a connection
 * and passes it to answer(), which reads the request, records it, takes the next script and sends
 * its steps. HealthReply values become such scripts through render(). The test's threads and the
 * server's thread share the queue, the records and the listening state under mu_, which is
 * released during waits, sends and the onRequest callback. The thread ends after join() or when
 * the answers run out.
 */
#include "support/scripted_health_server.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "async/asio.hpp"
#include "base/product.hpp"
#include "support/descriptors.hpp"

namespace tamsok::test_support {
namespace {

using std::chrono::milliseconds;

// True when poll reports the descriptor, which includes a closed or failed connection; the next
// recv then shows which it was. A timeout and a failed poll both give false.
bool waitReadable(int fd, milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
}

// send may take only part of the bytes: if it takes 4 of 10, the next round offers the other 6.
bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise SIGPIPE and
    // by default end the test process.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A socket bound to `port` (0: any free one) on the loopback address, or on [::] taking IPv4
// too, that does not listen yet.
platform::UniqueFd boundSocket(std::uint16_t port, bool dualStack) {
  platform::UniqueFd fd(socketNotInherited(dualStack ? AF_INET6 : AF_INET));
  const int one = 1, zero = 0;
  // Lets listen() bind the same port again while old connections on it are still in TIME_WAIT.
  if (fd.valid()) ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Has to be cleared before bind; an IPv6-only socket would refuse clients on 127.0.0.1.
  if (fd.valid() && dualStack) ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  sockaddr_in6 addr6{};
  addr6.sin6_family = AF_INET6;
  addr6.sin6_addr = in6addr_any;
  addr6.sin6_port = htons(port);
  const bool bound = fd.valid() && (dualStack ? ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr6), sizeof addr6)
                                              : ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr)) == 0;
  if (!bound) {
    throw std::system_error(errno, std::generic_category(),
                            std::string(dualStack ? "cannot bind a [::] socket" : "cannot bind a loopback socket") +
                                " on port " + std::to_string(port));
  }
  return fd;
}

}  // namespace

// The fields go in as they are, so each header line must bring its own CRLF. The length counts
// bytes: the body "Closing\n" gives 8.
std::string closingHttpAnswer(std::string_view statusLine, std::string_view fields, std::string_view body) {
  std::string out(statusLine);
  out.append("\r\n").append(fields);
  out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\nConnection: close\r\n\r\n");
  out.append(body);
  return out;
}

HealthReply studioAt(std::string version) { return {HealthReply::studio, std::move(version)}; }

HealthReply studioThatServed(std::string version, std::uint64_t pages) {
  HealthReply reply = studioAt(std::move(version));
  // Once set, even 0 pages produces a header; only an unset count leaves it out.
  reply.startPages = pages;
  return reply;
}

HealthReply replacedStudioAt(std::string version) {
  HealthReply reply = studioAt(std::move(version));
  reply.replaced = true;
  return reply;
}

HealthReply leaving(HealthReply reply) {
  reply.thenLeave = true;
  return reply;
}

ScriptedHealthServer::ScriptedHealthServer(std::deque<ScriptedAnswer> answers, Options options)
    : options_(std::move(options)), answers_(std::move(answers)) {
  socket_ = boundSocket(options_.port, options_.dualStack);
  // Has room for either address family. Asking the socket is the only way to learn the port when 0
  // let the system choose.
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = addr.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port)
                                     : ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
  if (options_.listening) {
    std::lock_guard lock(mu_);
    bindAndListen();
  }
  // Started last, because run() uses the members set above.
  thread_ = std::thread([this] { run(); });
}

ScriptedHealthServer::ScriptedHealthServer(const std::deque<HealthReply>& replies, Options options)
    : ScriptedHealthServer(std::deque<ScriptedAnswer>{}, std::move(options)) {
  std::lock_guard lock(mu_);
  answers_ = render(replies);
}

ScriptedHealthServer::~ScriptedHealthServer() { join(); }

tcp::endpoint ScriptedHealthServer::endpoint() const { return {asio::ip::address_v4::loopback(), port_}; }

// The answers are replaced before listening resumes, under one lock, so a connection accepted
// after that finds the new ones.
void ScriptedHealthServer::listen(const std::deque<HealthReply>& replies) {
  std::deque<ScriptedAnswer> answers = render(replies);
  std::lock_guard lock(mu_);
  answers_ = std::move(answers);
  bindAndListen();
}

void ScriptedHealthServer::bindAndListen() {
  // The socket is gone after an answer with thenLeave. Binding port_ instead of options_.port
  // keeps the number even if the system chose it.
  if (!socket_.valid()) socket_ = boundSocket(port_, options_.dualStack);
  if (::listen(socket_.get(), 16) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot listen on port " + std::to_string(port_));
  }
  listening_ = true;
}

// Can be called again, as the destructor does, since a joined thread is no longer joinable. It
// must not be called from onRequest, where the thread would join itself.
void ScriptedHealthServer::join() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

// Requests are recorded before a script is looked for, so one that finds the queue empty still
// counts.
int ScriptedHealthServer::requestCount() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(seen_.size());
}

int ScriptedHealthServer::count(std::string_view method) const {
  std::lock_guard lock(mu_);
  return static_cast<int>(std::count_if(seen_.begin(), seen_.end(), [&](const Seen& s) { return s.method == method; }));
}

std::vector<ScriptedHealthServer::Clock::time_point> ScriptedHealthServer::arrivals(std::string_view method) const {
  std::lock_guard lock(mu_);
  std::vector<Clock::time_point> times;
  for (const Seen& s : seen_) {
    if (s.method == method) times.push_back(s.at);
  }
  return times;
}

std::string ScriptedHealthServer::lastRequest() const {
  std::lock_guard lock(mu_);
  return lastRequest_;
}

bool ScriptedHealthServer::sawClientClose() const {
  std::lock_guard lock(mu_);
  return sawClientClose_;
}

ScriptedAnswer ScriptedHealthServer::render(const HealthReply& reply) const {
  using Ending = ScriptedAnswer::Ending;
  // The empty vector is spelled out to pick the constructor that takes steps, not the one that
  // takes a string.
  ScriptedAnswer out(std::vector<Step>{}, Ending::close);
  switch (reply.kind) {
    case HealthReply::studio:
      out = {
          closingHttpAnswer(
              "HTTP/1.1 200 OK",
              (reply.version ? std::string(kVersionHeader) + ": " + *reply.version + "\r\n" : "") +
                  (reply.replaced ? std::string(kStudioStateHeader) + ": " + std::string(kStudioReplacedValue) + "\r\n"
                                  : "") +
                  (reply.startPages ? std::string(kStartPagesHeader) + ": " + std::to_string(*reply.startPages) + "\r\n"
                                    : ""),
              kHealthSignature),
          Ending::close};
      break;
    case HealthReply::unavailable:
      out = {closingHttpAnswer("HTTP/1.1 503 Service Unavailable", "", "Closing\n"), Ending::close};
      break;
    case HealthReply::foreign:
      out = {options_.foreignAnswer, Ending::close};
      break;
    case HealthReply::hang:
      // Silent until the probe gives up after its time limit and closes its end.
      out = {std::vector<Step>{}, Ending::waitForClient};
      break;
  }
  // Set after the switch, because the assignments there replace the whole answer, this flag
  // included.
  out.thenLeave = reply.thenLeave;
  return out;
}

std::deque<ScriptedAnswer> ScriptedHealthServer::render(const std::deque<HealthReply>& replies) const {
  std::deque<ScriptedAnswer> answers;
  for (const HealthReply& reply : replies) answers.push_back(render(reply));
  return answers;
}

void ScriptedHealthServer::run() {
  while (!stop_) {
    int listener = -1;
    {
      // Held only to read the descriptor, so the accessors need not wait for the poll. The socket
      // stays open meanwhile, as only answer(), on this same thread, resets it.
      std::lock_guard lock(mu_);
      if (listening_) listener = socket_.get();
    }
    if (listener < 0) {
      std::this_thread::sleep_for(milliseconds(5));
      continue;
    }
    // The short limit lets an idle thread notice stop_ within about 20 ms.
    if (!waitReadable(listener, milliseconds(20))) continue;
    // Closes the connection at the end of the round, which is all that Ending::close needs.
    platform::UniqueFd conn(acceptNotInherited(listener));
    if (conn.valid() && !answer(conn.get())) return;
  }
}

bool ScriptedHealthServer::answer(int conn) {
  std::string request;
  char buf[4096];
  // A request can arrive in pieces; searching everything read so far also finds an empty line
  // split between two reads.
  while (request.find("\r\n\r\n") == std::string::npos) {
    // A client that stays silent or closes early is not recorded and uses up no answer.
    if (!waitReadable(conn, options_.patience)) return true;
    const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
    if (n <= 0) return true;
    request.append(buf, static_cast<std::size_t>(n));
  }
  std::string method = request.substr(0, request.find(' '));
  {
    std::lock_guard lock(mu_);
    seen_.push_back({method, Clock::now()});
    lastRequest_ = request.substr(0, request.find("\r\n\r\n") + 4);
    sawClientClose_ = false;
  }
  // Called without mu_, so the callback can use the accessors.
  if (options_.onRequest) options_.onRequest(method);

  ScriptedAnswer script(std::vector<Step>{}, ScriptedAnswer::Ending::close);
  bool more = true;
  {
    std::lock_guard lock(mu_);
    if (answers_.empty()) return false;
    script = answers_.front();
    // With answers A and B and repeatLast, A is removed and B stays for every later connection.
    // Without it both are removed, and more is false after B.
    if (answers_.size() > 1 || !options_.repeatLast) answers_.pop_front();
    more = !answers_.empty();
    // Gone before the answer goes out, so the connection after this one is refused.
    if (script.thenLeave) {
      // The accepted connection has its own descriptor, so the answer can still be sent.
      socket_.reset();
      listening_ = false;
    }
  }
  for (const Step& step : script.steps) {
    std::this_thread::sleep_for(step.pause);
    if (!sendAll(conn, step.bytes)) break;
  }
  switch (script.ending) {
    case ScriptedAnswer::Ending::close:
      break;
    // A linger time of zero makes the later close in run() send RST instead of ending the
    // connection in the normal way.
    case ScriptedAnswer::Ending::reset: {
      std::this_thread::sleep_for(milliseconds(100));  // let the answer arrive first
      const linger abort{1, 0};
      ::setsockopt(conn, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      break;
    }
    case ScriptedAnswer::Ending::waitForClient:
      // Further bytes are read and dropped. If the client stays silent for the whole of patience,
      // the wait ends and sawClientClose_ remains false.
      while (waitReadable(conn, options_.patience)) {
        if (::recv(conn, buf, sizeof buf, 0) <= 0) {
          std::lock_guard lock(mu_);
          sawClientClose_ = true;
          break;
        }
      }
      break;
  }
  return more;
}

}  // namespace tamsok::test_support
