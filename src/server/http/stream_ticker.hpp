// The keep-alive writes of every held stream of one io_context.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "async/asio.hpp"

namespace tamsok::http {

class StreamTicker;

// One held stream as the ticker sees it: a socket, the piece it is sent at every due time,
// and a way to wake the stream when the ticker could not send all of it.
class TickedStream {
 public:
  using Clock = std::chrono::steady_clock;
  // What the ticker left the stream to do. Written: whole pieces only. ended: the server
  // ends the stream; its response goes on after the hold.
  enum class Owed : std::uint8_t { nothing, rest, failed, ended };

  // The socket and the piece (framed as the body needs); neither changes while the stream
  // is listed.
  [[nodiscard]] virtual tcp::socket::native_handle_type socketHandle() const = 0;
  [[nodiscard]] virtual std::string_view piece() const = 0;
  // The ticker left the stream something to do: wake its wait, through the stream's own
  // executor so that the wake meets the wait and nothing else. Called with the ticker's
  // mutex held, so it may only post.
  virtual void wake() = 0;

  // The ticker's bookkeeping, kept in the stream so that listing one allocates nothing.
  // The ticker reads and writes it under its mutex. The stream reads `ticker` alone, on its
  // own executor, where add() and remove(), which set it, run too. Every open stream has one:
  // its small fields come last, together, so that they share one word.
  struct Listing {
    StreamTicker* ticker = nullptr;
    TickedStream* prev = nullptr;
    TickedStream* next = nullptr;
    Clock::time_point due{};
    Clock::duration period{};
    std::size_t written = 0;  // of the piece, when the rest is owed
    Owed owed = Owed::nothing;
    bool listed = false;
    bool wake = false;  // a wake-up is on its way to the stream
  };
  Listing listing;

  virtual ~TickedStream() = default;

 protected:
  TickedStream() = default;
  TickedStream(const TickedStream&) = delete;
  TickedStream& operator=(const TickedStream&) = delete;
};

// The keep-alive writes of every held stream of one io_context (a service of the context):
// one timer, and each tick writes the piece of every stream that has fallen due, so an idle
// stream costs no timer and no wake-up of its own. A stream whose piece does not fit into its
// socket at once is woken to send the rest itself. Thread-safe: with a strand per connection,
// streams of one context run on several threads.
class StreamTicker : public asio::execution_context::service {
 public:
  using Clock = std::chrono::steady_clock;
  using Owed = TickedStream::Owed;
  // Pieces fall due on tick boundaries, so that streams opened close together share a tick;
  // a piece goes out at most one tick after its time.
  static constexpr Clock::duration kTick = std::chrono::milliseconds(50);

  static asio::execution_context::id id;
  explicit StreamTicker(asio::io_context& io);
  ~StreamTicker() override;

  // The ticker of the io_context an executor runs on, directly or through its strand; null
  // for any other kind of executor.
  static StreamTicker* of(const asio::any_io_executor& executor);

  // Lists the stream: its first piece falls due at `firstDue`, the next ones every `period`.
  void add(TickedStream& s, Clock::time_point firstDue, Clock::duration period);
  // Lists the stream again once it has sent the rest of a piece itself: one period later.
  void addAgain(TickedStream& s);
  void remove(TickedStream& s);
  // Ends the hold of every stream listed now; one that is sending the rest of a piece
  // itself is not listed, and is left alone.
  void endAll();
  // What the ticker left the stream to do; clears it.
  Owed takeOwed(TickedStream& s, std::size_t& written);
  // False when the stream has found out by itself what a wake-up on its way was for.
  bool wakeStillDue(TickedStream& s);

 private:
  void shutdown() override;
  void list(TickedStream& s);
  void insert(TickedStream& s);  // in due order, searched from the back where new ones go
  void unlink(TickedStream& s);
  void arm();
  void onTick();

  std::mutex mu_;
  TickedStream* first_ = nullptr;
  TickedStream* last_ = nullptr;
  asio::steady_timer timer_;
  Clock::time_point armedFor_ = Clock::time_point::max();
  bool shutDown_ = false;
};

}  // namespace tamsok::http
