// The request target of a request line turned into what a handler sees: the host it names
// (or the Host field's) and its path after percent-decoding, without the query.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tamsok::http {

struct RequestTarget {
  std::string host;
  std::string path;
};

// The path of an origin-form target made only of characters that need no decoding
// (unreserved, sub-delims, ":", "@", "/", and "?" for the query), which is what browsers
// send for ordinary file names: such a target is valid and its path is its own prefix.
// Empty optional: the target needs the full parse of parseTarget().
std::optional<std::string_view> plainOriginPath(std::string_view target);

// Splits an origin-form or absolute-form target into host and decoded path; `hostField`
// is the host of an origin-form target, the whole authority (userinfo too) that of an
// absolute form. Empty optional: a malformed target, or an absolute
// form without authority. The asterisk form is the connection's to answer, not this.
std::optional<RequestTarget> parseTarget(std::string_view target, std::string_view hostField);

}  // namespace tamsok::http
