// A stand-in for a server on a loopback port, for the probe and the launch sequence: it
// answers one connection at a time from a queue of scripted answers, playing each answer's
// bytes after the request has arrived, and notes every request.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "async/asio.hpp"
#include "platform/unique_fd.hpp"

namespace tamsok::test_support {

// One write of an answer: after a pause, these bytes.
struct Step {
  std::chrono::milliseconds pause;
  std::string bytes;
};

// How one connection is answered once its request is in.
struct ScriptedAnswer {
  enum class Ending {
    waitForClient,  // keep the connection until the client closes it
    close,          // close right after the last write
    reset,          // abort with RST right after the last write
  };

  ScriptedAnswer(std::string bytes, Ending end = Ending::waitForClient)  // NOLINT(google-explicit-constructor)
      : steps{{std::chrono::milliseconds(0), std::move(bytes)}}, ending(end) {}
  ScriptedAnswer(std::vector<Step> writes, Ending end = Ending::waitForClient)  // NOLINT(google-explicit-constructor)
      : steps(std::move(writes)), ending(end) {}

  std::vector<Step> steps;
  Ending ending;
  bool thenLeave = false;  // stop listening before answering: the next connection is refused
};

// An HTTP/1.1 answer with its Content-Length, after which the server closes.
std::string closingHttpAnswer(std::string_view statusLine, std::string_view fields, std::string_view body);

// How a stand-in studio server answers one health request.
struct HealthReply {
  enum Kind {
    studio,       // 200, the signature, and the version header unless version is absent
    unavailable,  // 503 "Closing", as a studio server that is shutting down
    hang,         // accepts and says nothing until the probe gives up
    foreign,      // some other HTTP server (ScriptedHealthServer::Options::foreignAnswer)
  };
  HealthReply(Kind k = studio, std::optional<std::string> v = std::nullopt)  // NOLINT(google-explicit-constructor)
      : kind(k), version(std::move(v)) {}

  Kind kind;
  std::optional<std::string> version;
  bool replaced = false;                    // a studio's answer says that its studio folder was replaced
  std::optional<std::uint64_t> startPages;  // a studio's answer says how many pages it served
  bool thenLeave = false;                   // stop listening before answering: the next probe is refused
};

HealthReply studioAt(std::string version);
// A studio server of that version whose studio folder was replaced under it.
HealthReply replacedStudioAt(std::string version);
// A studio server of that version that has served the start document `pages` times.
HealthReply studioThatServed(std::string version, std::uint64_t pages);
HealthReply leaving(HealthReply reply);

// How a ScriptedHealthServer listens and answers.
struct ScriptedServerOptions {
  std::uint16_t port = 0;  // 0: an ephemeral port
  // true: bound to [::] and taking IPv4 connections too (dual stack), where a server on
  // 127.0.0.1 alone would be bound otherwise; the port answers 127.0.0.1 either way.
  bool dualStack = false;
  // false: the port is bound from the start but refuses connections until listen().
  bool listening = true;
  // true: once the queue holds one answer, that answer stays. false: each answer serves one
  // connection, and after the last one nothing more is answered.
  bool repeatLast = true;
  // The longest wait for a request, and for the client to close its end.
  std::chrono::milliseconds patience{5000};
  // Told each request's method as it arrives, before it is answered (on the server's thread).
  std::function<void(const std::string& method)> onRequest = {};
  // What HealthReply::foreign sends.
  std::string foreignAnswer = closingHttpAnswer("HTTP/1.1 404 Not Found", "Server: other\r\n", "no such thing");
};

class ScriptedHealthServer {
 public:
  using Clock = std::chrono::steady_clock;
  using Options = ScriptedServerOptions;

  explicit ScriptedHealthServer(std::deque<ScriptedAnswer> answers, Options options = {});
  explicit ScriptedHealthServer(const std::deque<HealthReply>& replies, Options options = {});
  // Joins.
  ~ScriptedHealthServer();
  ScriptedHealthServer(const ScriptedHealthServer&) = delete;
  ScriptedHealthServer& operator=(const ScriptedHealthServer&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] tcp::endpoint endpoint() const;

  // Starts (or resumes, on the same port) listening and answering with these.
  void listen(const std::deque<HealthReply>& replies);

  // Lets the connection in progress finish and stops answering; what the server saw stays
  // readable.
  void join();

  [[nodiscard]] int requestCount() const;
  [[nodiscard]] int count(std::string_view method) const;
  [[nodiscard]] std::vector<Clock::time_point> arrivals(std::string_view method) const;
  // The latest request's bytes up to and including the empty line.
  [[nodiscard]] std::string lastRequest() const;
  // The client closed the latest connection while the server was still waiting on it.
  [[nodiscard]] bool sawClientClose() const;

 private:
  struct Seen {
    std::string method;
    Clock::time_point at;
  };

  [[nodiscard]] ScriptedAnswer render(const HealthReply& reply) const;
  std::deque<ScriptedAnswer> render(const std::deque<HealthReply>& replies) const;
  void bindAndListen();  // with mu_ held
  void run();
  // Answers one accepted connection; false once there is nothing left to answer.
  bool answer(int conn);

  Options options_;
  std::uint16_t port_ = 0;
  mutable std::mutex mu_;
  platform::UniqueFd socket_;
  bool listening_ = false;
  std::deque<ScriptedAnswer> answers_;
  std::vector<Seen> seen_;
  std::string lastRequest_;
  bool sawClientClose_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tamsok::test_support
