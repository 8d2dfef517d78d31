// Waiting on a condition instead of sleeping for a guessed time.
#pragma once

#include <chrono>
#include <thread>

namespace tamsok::test_support {

// Polls `condition` every `interval` until it holds or `limit` passes; true if it held.
template <class Condition>
bool eventually(Condition condition, std::chrono::steady_clock::duration limit = std::chrono::seconds(5),
                std::chrono::steady_clock::duration interval = std::chrono::milliseconds(1)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(interval);
  }
  return true;
}

}  // namespace tamsok::test_support
