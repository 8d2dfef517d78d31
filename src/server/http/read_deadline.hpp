// The limit on reading of one connection: a deadline after which its socket closes, cheap to
// move on every read.
#pragma once

#include <chrono>
#include <memory>

#include "async/asio.hpp"

namespace tamsok::http {

// A limit on reading, kept as a deadline: when it passes, the socket closes, which ends a
// pending read with an error. One timer stands behind it: when the timer fires before the
// deadline it waits again, and it is re-armed at once only when the deadline moves earlier
// than its expiry, so that moving the deadline later, as every request does, costs no timer
// call. Used on the socket's executor only.
class ReadDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ReadDeadline(tcp::socket& socket) : socket_(socket), timer_(socket.get_executor()) {}

  // The socket closes once `deadline` has passed (at once for one that has passed already).
  // `owner` holds this deadline and its socket (the connection): the timer's wait keeps it
  // alive until the deadline's turn.
  void set(Clock::time_point deadline, const std::shared_ptr<void>& owner);
  // No limit; a timer still armed finds nothing to do when it fires.
  void clear() { deadline_ = Clock::time_point::max(); }
  // No limit and no timer either, for a wait that may last days (a held stream): the armed
  // timer would only wake the context to find nothing to do. set() arms it again.
  void disarm();
  // For good, as the connection ends: a wait still pending does nothing.
  void stop();

 private:
  // `self` is this deadline, owned as its owner is, so that the wait's handler holds just
  // that and the generation: Asio hands a finished handler's memory on to a later operation,
  // a held stream's wait maybe, which keeps it for days.
  void arm(Clock::time_point at, std::shared_ptr<ReadDeadline> self);
  void onTimer(unsigned generation, const std::shared_ptr<ReadDeadline>& self);

  tcp::socket& socket_;
  asio::steady_timer timer_;
  Clock::time_point deadline_ = Clock::time_point::max();
  Clock::time_point timerExpiry_{};
  unsigned generation_ = 0;  // of the wait that counts; an older one completes and is ignored
  bool armed_ = false;
  bool ended_ = false;
};

}  // namespace tamsok::http
