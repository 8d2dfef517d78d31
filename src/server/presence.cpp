// The presence stream and the tab script.
#include "server/presence.hpp"

#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "server/studio.hpp"

namespace tamsok::server {

// Pages that share the lock queue for it, and the granted page keeps it for as long as the promise
// from its callback stays unresolved; calling `release` on "pagehide" resolves it and lets the
// next page in. `pending` lets a page that hides while still queued withdraw its request, and the
// empty catch absorbs the resulting rejection.
const std::string_view tabScript = R"js((() => {
  let tab = null;
  let release = null;
  let pending = null;
  function openStream() {
    tab = new EventSource("./_tamsok/tab");
  }
  function connect() {
    if (tab || release || pending) return;
    if (!navigator.locks) {
      openStream();
      return;
    }
    const request = new AbortController();
    pending = request;
    navigator.locks.request("tamsok-studio-presence", { signal: request.signal }, () => {
      pending = null;
      openStream();
      return new Promise((resolve) => { release = resolve; });
    }).catch(() => {});
  }
  window.addEventListener("pageshow", connect);
  window.addEventListener("pagehide", () => {
    pending?.abort();
    pending = null;
    tab?.close();
    tab = null;
    release?.();
    release = null;
  });
  connect();
})();)js";

namespace {
constexpr auto kKeepAlivePeriod = std::chrono::seconds(25);
}

asio::awaitable<void> servePresenceStream(studio& s, ResponseWriter& w, const Request& r) {
  using namespace boost::asio::experimental::awaitable_operators;
  w.setHeader("Content-Type", "text/event-stream");
  // HEAD gets the header alone and leaves before the tab is marked, so it does not change the idle
  // limit.
  if (r.method() == "HEAD") co_return;
  s.markTabSeen();
  asio::steady_timer ticker(co_await asio::this_coro::executor);
  auto nextTick = std::chrono::steady_clock::now() + kKeepAlivePeriod;
  for (;;) {
    if (!co_await w.write(keepAliveComment)) co_return;
    if (!co_await w.flush()) co_return;
    ticker.expires_at(nextTick);
    // Counted from the previous due time, not from now, so slow writes do not shift the rhythm:
    // comments fall due 25, 50 and 75 seconds after the start.
    nextTick += kKeepAlivePeriod;
    auto woke = co_await (ticker.async_wait(asio::as_tuple(asio::use_awaitable)) || w.clientGone());
    // Index 0 means the timer finished first, and its tuple then holds the error code; a departed
    // client or a failed wait ends the stream.
    if (woke.index() != 0 || std::get<0>(std::get<0>(woke))) co_return;
  }
}

asio::awaitable<void> serveTabScript(ResponseWriter& w, const Request& /*r*/) {
  w.setHeader("Content-Type", "text/javascript; charset=utf-8");
  co_await w.write(tabScript);
}

}  // namespace tamsok::server
