// Precondition evaluation; without entity tags every tag list is a non-match.
#include "content/preconditions.hpp"

#include "http/field_values.hpp"
#include "http/http_date.hpp"

namespace tamsok::content {
namespace {

bool present(std::string_view value) { return !value.empty(); }

// True when the content was modified after the given date, to the second; nullopt when the
// date or the modification time is unusable, so the condition is passed over.
std::optional<bool> modifiedAfter(std::string_view date, std::optional<std::time_t> modified) {
  if (!modified) return std::nullopt;
  const auto since = http::parseHttpDate(date);
  if (!since) return std::nullopt;
  return *modified > *since;
}

}  // namespace

std::optional<std::time_t> usableModificationTime(std::optional<std::time_t> modified) {
  if (!modified || *modified == 0) return std::nullopt;
  // A time that cannot be written as Last-Modified cannot be compared with a client's date
  // either: the client never saw it.
  if (*modified < http::kFirstHttpDate || *modified > http::kLastHttpDate) return std::nullopt;
  return modified;
}

Precondition evaluatePreconditions(const ConditionalHeaders& h, std::optional<std::time_t> modified, bool getOrHead) {
  // RFC 9110 §13.2.2 step 1, else step 2.
  if (present(h.ifMatch)) {
    // The content exists, so "*" matches; a tag list (or anything malformed) cannot.
    if (http::trimOptionalWhitespace(h.ifMatch) != "*") return Precondition::preconditionFailed;
  } else if (present(h.ifUnmodifiedSince)) {
    if (modifiedAfter(h.ifUnmodifiedSince, modified).value_or(false)) return Precondition::preconditionFailed;
  }

  // Step 3, else step 4.
  if (present(h.ifNoneMatch)) {
    if (http::trimOptionalWhitespace(h.ifNoneMatch) == "*") {
      return getOrHead ? Precondition::notModified : Precondition::preconditionFailed;
    }
    return Precondition::proceed;  // a tag list never matches; If-Modified-Since is not consulted
  }
  if (getOrHead && present(h.ifModifiedSince)) {
    if (!modifiedAfter(h.ifModifiedSince, modified).value_or(true)) return Precondition::notModified;
  }
  return Precondition::proceed;
}

bool ifRangeHolds(std::string_view ifRange, std::optional<std::time_t> modified) {
  ifRange = http::trimOptionalWhitespace(ifRange);
  if (ifRange.empty()) return true;
  if (ifRange.front() == '"' || ifRange.substr(0, 2) == "W/") return false;  // an entity tag
  if (!modified) return false;
  const auto date = http::parseHttpDate(ifRange);
  return date && *date == *modified;
}

}  // namespace tamsok::content
