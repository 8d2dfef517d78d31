// The watchdog of serve mode: every period it asks whether the server is idle and, once it
// is, starts the server's graceful shutdown.
#pragma once

#include <chrono>
#include <functional>

#include "async/asio.hpp"
#include "base/result.hpp"

namespace tamsok::studio_server {

inline constexpr std::chrono::steady_clock::duration kWatchdogPeriod = std::chrono::seconds(5);

class Watchdog {
 public:
  Watchdog(asio::io_context& io, std::function<bool()> idle, std::function<void()> shutdown,
           std::chrono::steady_clock::duration period = kWatchdogPeriod);

  // First tick one period from now. If a tick ends by an exception, the watchdog stops
  // and `failed` receives it.
  void start(std::function<void(Error)> failed);
  // The done signal: ends the watchdog at its next turn without another tick.
  void stop();

 private:
  asio::awaitable<void> run();

  asio::strand<asio::io_context::executor_type> strand_;
  asio::steady_timer ticker_;
  std::function<bool()> idle_;
  std::function<void()> shutdown_;
  std::chrono::steady_clock::duration period_;
  bool stopped_ = false;
};

}  // namespace tamsok::studio_server
