// How the accept loop waits out a shortage of descriptors or memory: a pause before each
// retry that doubles up to a second, as other servers do, and which failed accept begins a
// shortage, so that the log tells of each shortage once rather than of every retry.
#pragma once

#include <chrono>
#include <optional>

namespace tamsok::http {

class AcceptBackoff {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kFirstPause{5};
  static constexpr std::chrono::milliseconds kLongestPause{1000};
  // A failed accept that comes this long after the last one begins a shortage of its own;
  // sooner, it goes on with the last one. Longer than the longest pause, so that retries
  // of one shortage never look like another.
  static constexpr std::chrono::seconds kQuiet{5};

  struct Retry {
    std::chrono::milliseconds pause;  // before the next accept
    bool beginsShortage = false;
  };

  // An accept that failed at `now`.
  Retry failed(Clock::time_point now);
  // An accept that went through: the next failure pauses briefly again.
  void accepted() { nextPause_ = kFirstPause; }

 private:
  std::chrono::milliseconds nextPause_ = kFirstPause;
  std::optional<Clock::time_point> lastFailure_;
};

}  // namespace tamsok::http
