#include "studio/presence.hpp"

#include <chrono>

#include "base/product.hpp"

namespace tamsok::studio_server {

namespace {

// The script around the stream's address, which is the tab path made relative, so that it
// follows the page's own address as the script tag does, and around the text a page shows
// once it is told that the studio was replaced.
constexpr std::string_view kTabScriptHead = R"js((() => {
  let tab = null;
  let release = null;
  let pending = null;
  let replaced = false;
  function openStream() {
    tab = new EventSource(")js";
constexpr std::string_view kTabScriptMiddle = R"js(");
    tab.addEventListener("replaced", () => {
      replaced = true;
      giveUp();
      let status = document.querySelector("[data-tamsok-status]");
      if (!status) {
        status = document.createElement("div");
        status.setAttribute("role", "status");
        document.body.prepend(status);
      }
      status.dataset.tamsokStatus = "replaced";
      status.textContent = ")js";
constexpr std::string_view kTabScriptTail = R"js(";
    });
  }
  function connect() {
    if (replaced || tab || release || pending) return;
    if (!navigator.locks) {
      openStream();
      return;
    }
    const request = new AbortController();
    pending = request;
    navigator.locks.request("tamsok-studio-presence", { signal: request.signal }, () => {
      pending = null;
      if (replaced) return undefined;
      openStream();
      return new Promise((resolve) => { release = resolve; });
    }).catch(() => {});
  }
  function giveUp() {
    pending?.abort();
    pending = null;
    tab?.close();
    tab = null;
    release?.();
    release = null;
  }
  window.addEventListener("pageshow", connect);
  window.addEventListener("pagehide", giveUp);
  connect();
})();)js";

constexpr auto kKeepAlivePeriod = std::chrono::seconds(25);

}  // namespace

const std::string_view tabScript =
    Concatenated<kTabScriptHead, detail::kDot, kTabPath, kTabScriptMiddle, kReplacedStatus, kTabScriptTail>::kValue;

asio::awaitable<void> servePresenceStream(TabPresence& s, http::ResponseWriter& w, const http::Request& r) {
  w.setHeader("Content-Type", "text/event-stream");
  if (r.isHead()) co_return;
  s.markTabSeen();
  // A tab of a replaced studio is told at once and keeps no stream: it must not keep this
  // server up.
  if (s.studioReplaced()) {
    co_await w.write(kReplacedEvent);
    co_return;
  }
  // Comments keep their rhythm from the start of the stream; the stream ends as soon as
  // the client goes, not at the next comment.
  const auto opened = std::chrono::steady_clock::now();
  if (!co_await w.write(kKeepAliveComment)) co_return;
  if (!co_await w.flush()) co_return;
  co_await w.holdStream(kKeepAliveComment, opened + kKeepAlivePeriod, kKeepAlivePeriod);
  // The server ends the held streams once it finds its studio replaced (serve's watchdog);
  // a client that has gone ends the hold as well, and then there is no one to tell.
  if (!w.failed() && s.studioReplaced()) co_await w.write(kReplacedEvent);
}

asio::awaitable<void> serveTabScript(http::ResponseWriter& w, const http::Request& /*r*/) {
  w.setHeader("Content-Type", "text/javascript; charset=utf-8");
  co_await w.write(tabScript);
}

}  // namespace tamsok::studio_server
