// The read deadline's one timer: armed when the deadline comes before it, waiting again
// when it fires early, closing the socket once the deadline has passed.
#include "http/read_deadline.hpp"

#include <utility>

namespace tamsok::http {

void ReadDeadline::set(Clock::time_point deadline, const std::shared_ptr<void>& owner) {
  deadline_ = deadline;
  if (deadline == Clock::time_point::max()) return;
  if (armed_ && timerExpiry_ <= deadline) return;  // the timer fires first, then waits again
  arm(deadline, std::shared_ptr<ReadDeadline>(owner, this));
}

void ReadDeadline::arm(Clock::time_point at, std::shared_ptr<ReadDeadline> self) {
  armed_ = true;
  timerExpiry_ = at;
  const unsigned generation = ++generation_;
  timer_.expires_at(at);  // a wait still pending completes as cancelled and is ignored
  timer_.async_wait(
      [self = std::move(self), generation](const boost::system::error_code&) { self->onTimer(generation, self); });
}

void ReadDeadline::onTimer(unsigned generation, const std::shared_ptr<ReadDeadline>& self) {
  if (generation != generation_ || ended_) return;
  armed_ = false;
  if (deadline_ == Clock::time_point::max()) return;
  if (Clock::now() < deadline_) {
    arm(deadline_, self);
    return;
  }
  boost::system::error_code ignored;
  // Closing cancels the pending read, which then ends the connection without an answer.
  socket_.close(ignored);
}

void ReadDeadline::disarm() {
  deadline_ = Clock::time_point::max();
  if (!armed_) return;
  armed_ = false;
  ++generation_;
  timer_.cancel();
}

void ReadDeadline::stop() {
  ended_ = true;
  ++generation_;
  timer_.cancel();
}

}  // namespace tamsok::http
