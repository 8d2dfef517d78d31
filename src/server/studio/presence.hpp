// Tab presence: every browser profile that shows the studio keeps one event stream open,
// and each open stream is a counted request, so the server stays up while any tab is open.
#pragma once

#include <string_view>

#include "http/request.hpp"
#include "http/response_writer.hpp"

namespace tamsok::studio_server {

// What the presence stream tells the server it keeps up; the studio record is one.
class TabPresence {
 public:
  // A tab has opened its stream: from now on the short idle limit applies.
  virtual void markTabSeen() = 0;
  // True once the studio folder no longer holds what the server serves.
  [[nodiscard]] virtual bool studioReplaced() const = 0;

 protected:
  ~TabPresence() = default;
};

// The script injected into the start document. Pages of one browser profile share a named
// Web Lock so that only the page holding it keeps a stream: a browser allows six
// connections per host, and a stream per tab would starve the seventh tab. Where Web Locks
// are missing, every page holds its own stream. A page gives everything up on "pagehide"
// and asks again on "pageshow"; a stream that failed is not replaced until then. Told that
// the studio was replaced, a page says so where it showed that it was connected, gives up
// its stream and its lock for good, so that it keeps no server up.
extern const std::string_view tabScript;

inline constexpr std::string_view kKeepAliveComment = ": open\n\n";
// The one event a stream carries, and then it ends: the studio folder was replaced or
// removed under the server, whose pages are refused from now on.
inline constexpr std::string_view kReplacedEvent = "event: replaced\ndata:\n\n";
// Shown by a page told so, in place of the studio's "connected" status.
inline constexpr std::string_view kReplacedStatus = "로컬 작업실이 바뀜 · 탐소크 탭을 모두 닫고 다시 여세요";

asio::awaitable<void> servePresenceStream(TabPresence& s, http::ResponseWriter& w, const http::Request& r);
asio::awaitable<void> serveTabScript(http::ResponseWriter& w, const http::Request& r);

}  // namespace tamsok::studio_server
