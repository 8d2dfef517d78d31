// The headers every counted response of the studio carries.
#pragma once

#include <string_view>

#include "http/response_writer.hpp"

namespace tamsok::studio_server {

// The five headers every counted response carries, set in this order.
void setCommonHeaders(http::ResponseWriter& w);

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' blob: data:; "
    "font-src 'self'; connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

}  // namespace tamsok::studio_server
