// The serve-mode state shared by every connection: the confined studio directory, the
// start document, and the bookkeeping that decides when the server may stop. A counted
// request is a GET or HEAD admitted by begin() and ended by finish(); the server is idle
// when none is in flight and the idle limit has passed since the last one ended.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/product.hpp"
#include "content/mime_types.hpp"
#include "http/handler.hpp"
#include "platform/confined_dir.hpp"
#include "studio/health.hpp"
#include "studio/presence.hpp"
#include "studio/start_document.hpp"

namespace tamsok::studio_server {

inline constexpr auto kIdleLimitAfterTab = std::chrono::seconds(10);
inline constexpr auto kIdleLimitWithoutTab = std::chrono::seconds(120);

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// Named as the server's record of itself; one per serve-mode process.
class studio final : public http::Handler, public HealthState, public TabPresence {
 public:
  // `types`, the host's extension table, is read once before the server starts.
  studio(
      const platform::ConfinedDir& root, StartDocument start, const content::ExtensionTable& types,
      MonotonicClock clock = [] { return std::chrono::steady_clock::now(); });

  bool begin();
  void finish();
  bool idle();

  // The gate (host, origin, method), admission and the route table.
  asio::awaitable<void> ServeHTTP(http::ResponseWriter& w, const http::Request& r) override;
  [[nodiscard]] bool refusesOutright(const http::Request& r) const override;

  // Field accesses under mu_ for the health and presence branches.
  [[nodiscard]] bool isEnding() override;
  void markTabSeen() override;
  // The studio folder no longer holds the file the start document was made from, as it
  // was when it was read.
  [[nodiscard]] bool studioReplaced() const override;
  [[nodiscard]] std::uint64_t startPagesServed() const override;

  // For tests and diagnostics.
  std::int64_t activeCount();
  bool tabSeen();

 private:
  // Admission and counting around the route; then the route table, no coroutine (the held
  // path's rule, http/handler.hpp).
  asio::awaitable<void> serveCounted(http::ResponseWriter& w, const http::Request& r);
  asio::awaitable<void> route(http::ResponseWriter& w, const http::Request& r);
  asio::awaitable<void> serveStartDocument(http::ResponseWriter& w, const http::Request& r);
  asio::awaitable<void> serveStudioFile(http::ResponseWriter& w, const http::Request& r);

  const platform::ConfinedDir& root_;
  const std::string page_;
  const std::optional<platform::FileStamp> pageSource_;
  const content::ExtensionTable& types_;
  std::mutex mu_;
  std::int64_t active_ = 0;
  std::chrono::steady_clock::time_point last_;
  bool ending_ = false;
  bool hadTab = false;
  std::atomic<std::uint64_t> startPagesServed_ = 0;
  MonotonicClock clock_;
};

// Runs finish() when the handling of a counted request ends, however it ends.
class FinishGuard {
 public:
  explicit FinishGuard(studio& s) : studio_(s) {}
  FinishGuard(const FinishGuard&) = delete;
  FinishGuard& operator=(const FinishGuard&) = delete;
  ~FinishGuard() { studio_.finish(); }

 private:
  studio& studio_;
};

}  // namespace tamsok::studio_server
