#include "http/accept_backoff.hpp"

#include <algorithm>

namespace tamsok::http {

AcceptBackoff::Retry AcceptBackoff::failed(Clock::time_point now) {
  const bool begins = !lastFailure_ || now - *lastFailure_ >= kQuiet;
  lastFailure_ = now;
  const Retry retry{nextPause_, begins};
  nextPause_ = std::min(nextPause_ * 2, kLongestPause);
  return retry;
}

}  // namespace tamsok::http
