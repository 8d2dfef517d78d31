// The request handler: the gate every request passes (host, origin, method), admission and
// counting, the common headers, and the route table.
#include <fcntl.h>
#include <sys/stat.h>

#include <optional>

#include "server/content.hpp"
#include "server/health.hpp"
#include "server/presence.hpp"
#include "server/responses.hpp"
#include "server/studio.hpp"
#include "server/studio_paths.hpp"

namespace tamsok::server {

namespace {

struct Refusal {
  unsigned status;
  std::string_view message;
};

bool isHealthOptions(const Request& r) { return r.path() == kHealthPath && r.method() == "OPTIONS"; }

// The gate's checks of host, origin and method, in that order; they depend on nothing but
// the request's header.
std::optional<Refusal> gateRefusal(const Request& r) {
  if (r.host() != kStudioAddress) return Refusal{403, "Unexpected host"};
  const std::string_view origin = r.header("Origin");
  if (!origin.empty() && origin != kStudioOrigin) return Refusal{403, "Unexpected origin"};
  if (isHealthOptions(r)) return std::nullopt;
  if (r.method() != "GET" && r.method() != "HEAD") return Refusal{405, "Method not allowed"};
  return std::nullopt;
}

}  // namespace

bool studio::refusesOutright(const Request& r) const { return gateRefusal(r).has_value(); }

asio::awaitable<void> studio::ServeHTTP(ResponseWriter& w, const Request& r) {
  if (const auto refusal = gateRefusal(r)) {
    if (refusal->status == 405) w.setHeader("Allow", "GET, HEAD");
    co_await writeError(w, refusal->message, refusal->status);
    co_return;
  }
  // The launcher polls this while it waits for an old server to leave: it must never
  // count as activity, so it is answered before admission.
  if (isHealthOptions(r)) {
    co_await serveHealthOptions(*this, w, r);
    co_return;
  }
  if (!begin()) {
    co_await writeError(w, "Closing", 503);
    co_return;
  }
  FinishGuard counted(*this);
  setCommonHeaders(w);

  const std::string& path = r.path();
  if (path == "/" || path == "/index.html") {
    w.setHeader("Content-Type", "text/html; charset=utf-8");
    co_await serveContent(w, r, "index.html", std::nullopt, ContentSource::fromMemory(page));
  } else if (path == kHealthPath) {
    co_await writeHealth(w, r);
  } else if (path == kTabPath) {
    co_await servePresenceStream(*this, w, r);
  } else if (path == kTabScriptPath) {
    co_await serveTabScript(w, r);
  } else {
    co_await serveStudioFile(w, r);
  }
}

asio::awaitable<void> studio::serveStudioFile(ResponseWriter& w, const Request& r) {
  std::string_view filePath = r.path();
  if (!filePath.empty() && filePath.front() == '/') filePath.remove_prefix(1);
  if (!isValidStudioFilePath(filePath)) {
    co_await writeError(w, "404 page not found", 404);
    co_return;
  }
  auto file = root.openFile(filePath);
  if (!file) {
    co_await writeError(w, "404 page not found", 404);
    co_return;
  }
  struct stat st {};
  if (::fstat(file->get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    co_await writeError(w, "404 page not found", 404);
    co_return;
  }
  const size_t slash = filePath.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? filePath : filePath.substr(slash + 1);
  co_await serveContent(w, r, name, st.st_mtime,
                        ContentSource::fromFile(file->get(), static_cast<std::uint64_t>(st.st_size)));
}

}  // namespace tamsok::server
