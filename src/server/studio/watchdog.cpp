// The watchdog's ticks run on a strand of their own, so stop() may come from any thread.
#include "studio/watchdog.hpp"

#include "async/asio.hpp"
#include "async/guarded_task.hpp"
#include "async/tokens.hpp"

namespace tamsok::studio_server {

Watchdog::Watchdog(asio::io_context& io, std::function<bool()> idle, std::function<void()> shutdown,
                   std::chrono::steady_clock::duration period)
    : strand_(asio::make_strand(io)),
      ticker_(strand_),
      idle_(std::move(idle)),
      shutdown_(std::move(shutdown)),
      period_(period) {}

void Watchdog::start(std::function<void(Error)> failed) { spawnGuarded(strand_, run(), "watchdog", std::move(failed)); }

void Watchdog::stop() {
  asio::post(strand_, [this] {
    stopped_ = true;
    ticker_.cancel();
  });
}

asio::awaitable<void> Watchdog::run() {
  // Ticks keep their rhythm from the start: a slow tick does not push the later ones back.
  auto next = std::chrono::steady_clock::now() + period_;
  for (;;) {
    ticker_.expires_at(next);
    next += period_;
    auto [ec] = co_await ticker_.async_wait(kAsTuple);
    if (ec || stopped_) co_return;
    if (idle_()) {
      shutdown_();
      co_return;
    }
  }
}

}  // namespace tamsok::studio_server
