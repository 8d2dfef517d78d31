// The plain-text refusal that handlers and the content routine answer with.
#pragma once

#include <string_view>

#include "async/asio.hpp"
#include "http/response_writer.hpp"

namespace tamsok::http {

// A plain-text refusal: the message and one line feed, with the given status. Headers set
// earlier stay, except "Content-Length".
asio::awaitable<void> writeError(ResponseWriter& w, std::string_view message, unsigned status);

}  // namespace tamsok::http
