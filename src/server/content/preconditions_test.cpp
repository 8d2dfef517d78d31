/*
 * Checks the conditional-request decisions with tables of header values, modification times and
 * expected outcomes. One fixed modification time is set against dates one second before, equal to
 * and one second after it, so an off-by-one in a comparison changes a result. The tables cover the
 * combined evaluation of the four condition headers, the limits of a usable modification time, and
 * the stricter equality rule of If-Range.
 */
#include "content/preconditions.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "http/http_date.hpp"

namespace tamsok::content {
namespace {

constexpr std::time_t kModified = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
const std::string kAt = "Sun, 06 Nov 1994 08:49:37 GMT";
const std::string kBefore = "Sun, 06 Nov 1994 08:49:36 GMT";
const std::string kAfter = "Sun, 06 Nov 1994 08:49:38 GMT";
// Same date and time as `kAt`, so a parser that ignored the day name would turn the rows using it
// into equal-date rows and change their results.
const std::string kBad = "Mon, 06 Nov 1994 08:49:37 GMT";  // wrong day name: unparseable

constexpr auto kProceed = Precondition::proceed;
constexpr auto k304 = Precondition::notModified;
constexpr auto k412 = Precondition::preconditionFailed;

TEST(Preconditions, Table) {
  const struct {
    const char* what;
    // Headers a row does not name stay empty and so count as absent. The views point at literals
    // or at the namespace-level strings above, which outlive the table.
    ConditionalHeaders h;
    // `std::nullopt` stands for content with no usable time: the date conditions are then passed
    // over, while "*" and tag lists are still decided.
    std::optional<std::time_t> modified;
    bool getOrHead;
    // Rows with two headers pin the order of evaluation. In "IUS failure before INM", the content
    // is one second newer than `kBefore`, which gives 412 before If-None-Match "*" could give 304.
    Precondition expected;
  } cases[] = {
      {"no conditions", {}, kModified, true, kProceed},
      {"no conditions, no time", {}, std::nullopt, true, kProceed},
      // If-Match: only "*" passes.
      {"If-Match *", {.ifMatch = "*"}, kModified, true, kProceed},
      {"If-Match * with spaces", {.ifMatch = " * "}, kModified, true, kProceed},
      {"If-Match tag", {.ifMatch = "\"abc\""}, kModified, true, k412},
      {"If-Match weak tag", {.ifMatch = "W/\"abc\""}, kModified, true, k412},
      {"If-Match list with *", {.ifMatch = "\"a\", *"}, kModified, true, k412},
      {"If-Match garbage", {.ifMatch = "\x01garbage"}, kModified, true, k412},
      {"If-Match tag without time", {.ifMatch = "\"a\""}, std::nullopt, true, k412},
      // If-Unmodified-Since: 412 only when modified after the date.
      {"IUS later date", {.ifUnmodifiedSince = kAfter}, kModified, true, kProceed},
      {"IUS equal date", {.ifUnmodifiedSince = kAt}, kModified, true, kProceed},
      {"IUS earlier date", {.ifUnmodifiedSince = kBefore}, kModified, true, k412},
      {"IUS unparseable", {.ifUnmodifiedSince = kBad}, kModified, true, kProceed},
      {"IUS without time", {.ifUnmodifiedSince = kBefore}, std::nullopt, true, kProceed},
      {"If-Match * overrides IUS", {.ifMatch = "*", .ifUnmodifiedSince = kBefore}, kModified, true, kProceed},
      {"If-Match failure first", {.ifMatch = "\"a\"", .ifNoneMatch = "*"}, kModified, true, k412},
      {"IUS failure before INM", {.ifUnmodifiedSince = kBefore, .ifNoneMatch = "*"}, kModified, true, k412},
      // If-None-Match: "*" is 304 for GET and HEAD, 412 otherwise; a tag list never matches.
      {"INM *", {.ifNoneMatch = "*"}, kModified, true, k304},
      {"INM * without time", {.ifNoneMatch = "*"}, std::nullopt, true, k304},
      {"INM * other method", {.ifNoneMatch = "*"}, kModified, false, k412},
      {"INM tag", {.ifNoneMatch = "\"abc\""}, kModified, true, kProceed},
      {"INM tag hides IMS", {.ifNoneMatch = "\"abc\"", .ifModifiedSince = kAt}, kModified, true, kProceed},
      {"INM garbage hides IMS", {.ifNoneMatch = "x", .ifModifiedSince = kAfter}, kModified, true, kProceed},
      // If-Modified-Since: 304 unless modified after the date.
      {"IMS equal date", {.ifModifiedSince = kAt}, kModified, true, k304},
      {"IMS later date", {.ifModifiedSince = kAfter}, kModified, true, k304},
      {"IMS earlier date", {.ifModifiedSince = kBefore}, kModified, true, kProceed},
      {"IMS unparseable", {.ifModifiedSince = kBad}, kModified, true, kProceed},
      {"IMS without time", {.ifModifiedSince = kAt}, std::nullopt, true, kProceed},
      {"IMS other method", {.ifModifiedSince = kAt}, kModified, false, kProceed},
      {"IMS RFC 850 form", {.ifModifiedSince = "Sunday, 06-Nov-94 08:49:37 GMT"}, kModified, true, k304},
      {"IMS asctime form", {.ifModifiedSince = "Sun Nov  6 08:49:37 1994"}, kModified, true, k304},
      {"IUS passes, IMS 304", {.ifUnmodifiedSince = kAt, .ifModifiedSince = kAt}, kModified, true, k304},
  };
  for (const auto& c : cases) {
    // A failed expectation does not stop the loop, so one run reports every wrong row by its
    // label.
    EXPECT_EQ(evaluatePreconditions(c.h, c.modified, c.getOrHead), c.expected) << c.what;
  }
}

// Both limits are inclusive, and the rows step one second past each. Zero is refused although its
// neighbours 1 and -1 are accepted, so the check has to be for exactly 0, not for a sign.
TEST(Preconditions, UsableTime) {
  const struct {
    std::optional<std::time_t> modified;
    bool usable;
  } cases[] = {
      {std::nullopt, false},
      {0, false},
      {1, true},
      {-1, true},
      // Only a time that has an HTTP-date (a four-digit year) can be shown and compared.
      {-62167219200, true},  // Sat, 01 Jan 0000 00:00:00 GMT
      {253402300799, true},  // Fri, 31 Dec 9999 23:59:59 GMT
      {-62167219201, false},
      {253402300800, false},
      {std::numeric_limits<std::time_t>::max(), false},
      {std::numeric_limits<std::time_t>::min(), false},
  };
  for (const auto& c : cases) {
    const auto shown = c.modified ? std::to_string(*c.modified) : "none";
    // A usable time must come back unchanged and an unusable one as no value, never clamped:
    // 253402300800 gives `std::nullopt`, not the last second of 9999.
    EXPECT_EQ(usableModificationTime(c.modified), c.usable ? c.modified : std::nullopt) << shown;
  }
}

// A bad date makes If-Range fail, whereas the conditions in the first table skip one. A missing
// modification time also fails it, unless the value is empty, which holds before the time is
// looked at.
TEST(IfRange, Table) {
  const struct {
    std::string value;
    std::optional<std::time_t> modified;
    bool holds;
  } cases[] = {
      {"", kModified, true},       {kAt, kModified, true},        {"Sunday, 06-Nov-94 08:49:37 GMT", kModified, true},
      {kBefore, kModified, false}, {kAfter, kModified, false},  // only equality holds, not "not modified since"
      {kAt, std::nullopt, false},  {"\"abc\"", kModified, false}, {"W/\"abc\"", kModified, false},
      {kBad, kModified, false},    {"garbage", kModified, false},
  };
  // The value is printed on failure because these rows carry no label.
  for (const auto& c : cases) EXPECT_EQ(ifRangeHolds(c.value, c.modified), c.holds) << c.value;
}

}  // namespace
}  // namespace tamsok::content
