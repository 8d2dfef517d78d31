// Fuzzes the HTTP date parser and the conditions that use it: no crash, and every date that
// parses formats back to a text that parses to the same instant.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "content/preconditions.hpp"
#include "http/http_date.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamsok::http;
  using namespace tamsok::content;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  constexpr std::time_t kNow = 1748736000;  // 2025-06-01
  const auto t = parseHttpDate(text, kNow);
  if (t) {
    const auto formatted = formatHttpDate(*t);
    check(formatted && formatted->size() == 29);
    check(parseHttpDate(*formatted, kNow) == t);
  }
  const std::optional<std::time_t> modified = t ? t : std::optional<std::time_t>(784111777);
  (void)evaluatePreconditions({text, text, {}, {}}, modified);
  (void)evaluatePreconditions({{}, {}, text, text}, modified, false);
  (void)evaluatePreconditions({{}, {}, {}, text}, modified);
  // If-Range reads two-digit years against the real clock, so compare with that reading.
  const auto current = parseHttpDate(text);
  if (current) check(ifRangeHolds(text, current));
  (void)ifRangeHolds(text, modified);
  return 0;
}
