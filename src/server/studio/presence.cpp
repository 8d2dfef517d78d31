#include "studio/presence.hpp"

#include <chrono>

#include "base/product.hpp"

namespace tamsok::studio {

namespace {

// The script around the stream's address, which is the tab path made relative, so that it
// follows the page's own address as the script tag does.
constexpr std::string_view kTabScriptHead = R"js((() => {
  let tab = null;
  let release = null;
  let pending = null;
  function openStream() {
    tab = new EventSource(")js";
constexpr std::string_view kTabScriptTail = R"js(");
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

constexpr auto kKeepAlivePeriod = std::chrono::seconds(25);

}  // namespace

const std::string_view tabScript = detail::Joined<kTabScriptHead, detail::kDot, kTabPath, kTabScriptTail>::kValue;

asio::awaitable<void> servePresenceStream(TabPresence& s, http::ResponseWriter& w, const http::Request& r) {
  w.setHeader("Content-Type", "text/event-stream");
  if (r.isHead()) co_return;
  s.markTabSeen();
  // Comments keep their rhythm from the start of the stream; the stream ends as soon as
  // the client goes, not at the next comment.
  const auto opened = std::chrono::steady_clock::now();
  if (!co_await w.write(kKeepAliveComment)) co_return;
  if (!co_await w.flush()) co_return;
  co_await w.holdStream(kKeepAliveComment, opened + kKeepAlivePeriod, kKeepAlivePeriod);
}

asio::awaitable<void> serveTabScript(http::ResponseWriter& w, const http::Request& /*r*/) {
  w.setHeader("Content-Type", "text/javascript; charset=utf-8");
  co_await w.write(tabScript);
}

}  // namespace tamsok::studio
