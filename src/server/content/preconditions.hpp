// Conditional requests (RFC 9110 §13) for content that never carries an entity tag and whose
// modification time, when there is one, is compared at whole seconds.
#pragma once

#include <ctime>
#include <optional>
#include <string_view>

namespace tamsok::content {

// The request's condition headers; an empty value stands for an absent header.
struct ConditionalHeaders {
  std::string_view ifMatch = {};
  std::string_view ifUnmodifiedSince = {};
  std::string_view ifNoneMatch = {};
  std::string_view ifModifiedSince = {};
};

enum class Precondition {
  proceed,             // serve the content
  notModified,         // 304
  preconditionFailed,  // 412, empty body
};

// The time that may be shown as "Last-Modified": neither absent nor the first instant of 1970,
// and one that an HTTP-date can write (a four-digit year).
std::optional<std::time_t> usableModificationTime(std::optional<std::time_t> modified);

// Evaluates the conditions in the order of RFC 9110 §13.2.2. `modified` is the usable
// modification time (see above) or none; the date conditions are skipped without one, and
// each is skipped when its date does not parse. `getOrHead` is false for any other method,
// for which "If-None-Match: *" fails with 412 and "If-Modified-Since" does not apply.
Precondition evaluatePreconditions(const ConditionalHeaders& headers, std::optional<std::time_t> modified,
                                   bool getOrHead = true);

// Whether a "Range" header may be honoured under the given "If-Range" value (RFC 9110
// §13.1.5): an entity tag never matches here, a date holds only when it equals the usable
// modification time to the second, and anything else fails. An empty value holds.
bool ifRangeHolds(std::string_view ifRange, std::optional<std::time_t> modified);

}  // namespace tamsok::content
