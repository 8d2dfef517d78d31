// The studio record's bookkeeping: begin, finish, idle and the flags. mu is held only for
// these few field accesses, never during input or output. The request handler is in gate.cpp.
#include "server/studio.hpp"

namespace tamsok::server {

studio::studio(const platform::ConfinedDir& rootDir, std::string startDocument, MonotonicClock clock)
    : root(rootDir), page(std::move(startDocument)), last(clock()), clock_(std::move(clock)) {}

bool studio::begin() {
  std::lock_guard lock(mu);
  if (ending) return false;
  ++active;
  return true;
}

void studio::finish() {
  const auto now = clock_();
  std::lock_guard lock(mu);
  --active;
  last = now;
}

bool studio::idle() {
  const auto now = clock_();
  std::lock_guard lock(mu);
  const auto limit = hadTab ? std::chrono::steady_clock::duration(kIdleLimitAfterTab)
                            : std::chrono::steady_clock::duration(kIdleLimitWithoutTab);
  if (active != 0) return false;
  if (now - last < limit) return false;
  ending = true;
  return true;
}

bool studio::isEnding() {
  std::lock_guard lock(mu);
  return ending;
}

void studio::markTabSeen() {
  std::lock_guard lock(mu);
  hadTab = true;
}

std::int64_t studio::activeCount() {
  std::lock_guard lock(mu);
  return active;
}

bool studio::tabSeen() {
  std::lock_guard lock(mu);
  return hadTab;
}

}  // namespace tamsok::server
