// The studio record: its request handler (the gate, admission and counting, the common
// headers and the route table) and its bookkeeping (begin, finish, idle and the flags).
// mu_ is held only for the few field accesses of the bookkeeping, never during input or
// output.
#include "studio/studio.hpp"

#include "content/content.hpp"
#include "http/error_response.hpp"
#include "platform/file_io.hpp"
#include "studio/common_headers.hpp"
#include "studio/gate.hpp"
#include "studio/health.hpp"
#include "studio/presence.hpp"
#include "studio/start_document.hpp"
#include "studio/studio_paths.hpp"

namespace tamsok::studio_server {
namespace {

// Answers a page or file request once the studio folder has been replaced or removed under
// the running server: the open tab reloads into this rather than a mixture of two versions.
// Every tab of every window is to be closed: any one left open keeps this server up.
constexpr std::string_view kStudioReplaced =
    "탐소크가 새 버전으로 바뀌었거나 제거되었습니다. 모든 창의 탐소크 탭을 닫고 탐소크를 다시 여세요.";
constexpr std::string_view kNotFound = "404 page not found";

// "/" and "/index.html" both name the start document.
bool namesStartDocument(std::string_view path) {
  if (!path.starts_with('/')) return false;
  path.remove_prefix(1);
  return path.empty() || path == kStartDocumentName;
}

// The served paths that are not the studio's own files or its start document.
bool isReservedPath(std::string_view path) { return path == kHealthPath || path == kTabPath || path == kTabScriptPath; }

}  // namespace

studio::studio(const platform::ConfinedDir& rootDir, StartDocument start, const content::ExtensionTable& types,
               MonotonicClock clock)
    : root_(rootDir),
      page_(std::move(start.page)),
      pageSource_(start.source),
      types_(types),
      last_(clock()),
      clock_(std::move(clock)) {}

bool studio::refusesOutright(const http::Request& r) const { return gateRefusal(r).has_value(); }

// Neither this nor route() is a coroutine: the held path's rule (http/handler.hpp).
asio::awaitable<void> studio::ServeHTTP(http::ResponseWriter& w, const http::Request& r) {
  if (const auto refusal = gateRefusal(r)) {
    if (refusal->status == 405) w.setHeader("Allow", "GET, HEAD");
    return http::writeError(w, refusal->message, refusal->status);
  }
  // The launcher polls this while it waits for an old server to leave: it must never
  // count as activity, so it is answered before admission.
  if (isHealthOptions(r)) return serveHealthOptions(*this, w, r);
  // Not counted, like "Closing": a tab that reloads into it lets the server stop.
  if (!isReservedPath(r.path()) && studioReplaced()) return http::writeError(w, kStudioReplaced, 503);
  return serveCounted(w, r);
}

asio::awaitable<void> studio::serveCounted(http::ResponseWriter& w, const http::Request& r) {
  if (!begin()) {
    co_await http::writeError(w, "Closing", 503);
    co_return;
  }
  FinishGuard counted(*this);
  setCommonHeaders(w);
  co_await route(w, r);
}

asio::awaitable<void> studio::route(http::ResponseWriter& w, const http::Request& r) {
  const std::string& path = r.path();
  if (namesStartDocument(path)) return serveStartDocument(w, r);
  if (path == kHealthPath) return writeHealth(*this, w, r);
  if (path == kTabPath) return servePresenceStream(*this, w, r);
  if (path == kTabScriptPath) return serveTabScript(w, r);
  return serveStudioFile(w, r);
}

asio::awaitable<void> studio::serveStartDocument(http::ResponseWriter& w, const http::Request& r) {
  // Only a browser's tab asks for the page itself; the count is what the launcher watches.
  if (!r.isHead()) startPagesServed_.fetch_add(1, std::memory_order_relaxed);
  w.setHeader("Content-Type", "text/html; charset=utf-8");
  // A coroutine of its own: serveContent() keeps a reference to the source.
  co_await content::serveContent(w, r, types_, kStartDocumentName, std::nullopt,
                                 content::ContentSource::fromMemory(page_));
}

asio::awaitable<void> studio::serveStudioFile(http::ResponseWriter& w, const http::Request& r) {
  std::string_view filePath = r.path();
  if (!filePath.empty() && filePath.front() == '/') filePath.remove_prefix(1);
  if (!isValidStudioFilePath(filePath)) {
    co_await http::writeError(w, kNotFound, 404);
    co_return;
  }
  auto file = root_.openFile(filePath);
  if (!file) {
    co_await http::writeError(w, kNotFound, 404);
    co_return;
  }
  const auto status = platform::regularFileStatus(file->get());
  if (!status) {
    co_await http::writeError(w, kNotFound, 404);
    co_return;
  }
  // The start document's own file under another name ("/INDEX.HTML" where letter case is
  // ignored, a hard link, a link inside the studio) would arrive without the presence tag,
  // and a tab opened there would let the server stop under it. The start document has
  // exactly its two names; another would also break the tag's relative path in a subfolder.
  if (pageSource_ && pageSource_->identity == status->identity) {
    co_await http::writeError(w, kNotFound, 404);
    co_return;
  }
  const size_t slash = filePath.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? filePath : filePath.substr(slash + 1);
  co_await content::serveContent(w, r, types_, name, status->modified,
                                 content::ContentSource::fromFile(file->get(), status->size));
}

std::uint64_t studio::startPagesServed() const { return startPagesServed_.load(std::memory_order_relaxed); }

bool studio::studioReplaced() const { return pageSource_ && !root_.stillHolds(kStartDocumentName, *pageSource_); }

bool studio::begin() {
  std::lock_guard lock(mu_);
  if (ending_) return false;
  ++active_;
  return true;
}

void studio::finish() {
  const auto now = clock_();
  std::lock_guard lock(mu_);
  --active_;
  last_ = now;
}

bool studio::idle() {
  const auto now = clock_();
  std::lock_guard lock(mu_);
  const auto limit = hadTab ? std::chrono::steady_clock::duration(kIdleLimitAfterTab)
                            : std::chrono::steady_clock::duration(kIdleLimitWithoutTab);
  if (active_ != 0) return false;
  if (now - last_ < limit) return false;
  ending_ = true;
  return true;
}

bool studio::isEnding() {
  std::lock_guard lock(mu_);
  return ending_;
}

void studio::markTabSeen() {
  std::lock_guard lock(mu_);
  hadTab = true;
}

std::int64_t studio::activeCount() {
  std::lock_guard lock(mu_);
  return active_;
}

bool studio::tabSeen() {
  std::lock_guard lock(mu_);
  return hadTab;
}

}  // namespace tamsok::studio_server
