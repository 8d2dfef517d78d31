// The keep-alive writes of every held stream of one io_context.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>

#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

namespace tamsok::server {

namespace asio = boost::asio;

class Connection;

// The keep-alive writes of every held stream of one io_context (a service of the context):
// one timer, and each tick writes the piece of every stream that has fallen due, so an idle
// stream costs no timer and no wake-up of its own. A stream whose piece does not fit into its
// socket at once is woken to send the rest itself. Thread-safe: with a strand per connection,
// streams of one context run on several threads.
class StreamTicker : public asio::execution_context::service {
 public:
  using Clock = std::chrono::steady_clock;
  // Pieces fall due on tick boundaries, so that streams opened close together share a tick;
  // a piece goes out at most one tick after its time.
  static constexpr Clock::duration kTick = std::chrono::milliseconds(50);

  static asio::execution_context::id id;
  explicit StreamTicker(asio::io_context& io);
  ~StreamTicker() override;

  void add(Connection& c);
  void remove(Connection& c);
  // What the ticker left the stream to do; clears it. Written: whole pieces only.
  enum class Owed { nothing, rest, failed };
  Owed takeOwed(Connection& c, std::size_t& written);

 private:
  void shutdown() override;
  void insert(Connection& c);  // in due order, searched from the back where new ones go
  void unlink(Connection& c);
  void arm();
  void onTick();

  std::mutex mu_;
  Connection* first_ = nullptr;
  Connection* last_ = nullptr;
  asio::steady_timer timer_;
  Clock::time_point armedFor_ = Clock::time_point::max();
  bool shutDown_ = false;
};

}  // namespace tamsok::server
