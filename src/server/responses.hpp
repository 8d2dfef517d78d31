// Response pieces shared by every branch of the request handler.
#pragma once

#include <string_view>

#include "server/http.hpp"

namespace tamsok::server {

// A plain-text refusal: the message and one line feed, with the given status. Headers set
// earlier stay, except "Content-Length".
asio::awaitable<void> writeError(ResponseWriter& w, std::string_view message, unsigned status);

// The five headers every counted response carries, set in this order.
void setCommonHeaders(ResponseWriter& w);

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' blob: data:; "
    "font-src 'self'; connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

}  // namespace tamsok::server
