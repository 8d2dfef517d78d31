#include "http/http_date.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "http/connection.hpp"

namespace tamsok::http {
namespace {

constexpr std::time_t k1994 = 784111777;      // Sun, 06 Nov 1994 08:49:37 GMT
constexpr std::time_t kNow2025 = 1748736000;  // Sun, 01 Jun 2025 00:00:00 GMT

TEST(HttpDate, FormatsFixedForm) {
  const struct {
    std::time_t t;
    const char* text;
  } cases[] = {
      {k1994, "Sun, 06 Nov 1994 08:49:37 GMT"},     {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"}, {4102444799, "Thu, 31 Dec 2099 23:59:59 GMT"},
      {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatHttpDate(c.t), c.text);
    EXPECT_EQ(parseHttpDate(c.text, kNow2025), c.t) << c.text;
  }
}

// An HTTP-date has exactly four digits of year: 0000 to 9999.
TEST(HttpDate, WritesOnlyTimesWithAFourDigitYear) {
  const struct {
    std::time_t t;
    std::optional<std::string> text;
  } cases[] = {
      {-62167219200, "Sat, 01 Jan 0000 00:00:00 GMT"},
      {253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"},
      {-62167219201, std::nullopt},  // the last second of year -1
      {253402300800, std::nullopt},  // the first second of year 10000
      {-62167219200 - 400LL * 146097 * 86400, std::nullopt},
      {std::numeric_limits<std::time_t>::max(), std::nullopt},
      {std::numeric_limits<std::time_t>::min(), std::nullopt},
  };
  HttpDateCache cache;
  for (const auto& c : cases) {
    EXPECT_EQ(formatHttpDate(c.t), c.text) << c.t;
    EXPECT_EQ(cache.format(c.t), c.text) << c.t;
    EXPECT_EQ(httpDate(c.t), c.text) << c.t;
    if (c.text) {
      EXPECT_EQ(parseHttpDate(*c.text, kNow2025), c.t) << *c.text;
    }
  }
}

TEST(HttpDate, ParsesTheThreeForms) {
  const struct {
    const char* text;
    std::optional<std::time_t> t;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", k1994},
      {"Sunday, 06-Nov-94 08:49:37 GMT", k1994},
      {"Sun Nov  6 08:49:37 1994", k1994},
      {"Sun Nov 06 08:49:37 1994", k1994},
      {" \tSun, 06 Nov 1994 08:49:37 GMT \t", k1994},
      // RFC 850 years: up to 50 years ahead of now stay in this century, beyond that the last.
      {"Wednesday, 01-Jan-70 00:00:00 GMT", 3155760000},  // 2070
      {"Thursday, 01-Jan-76 00:00:00 GMT", 189302400},    // 1976, since 2076 is over 50 years ahead
      // The leap second of the grammar counts as the next second.
      {"Sat, 31 Dec 2016 23:59:60 GMT", 1483228800},
  };
  for (const auto& c : cases) EXPECT_EQ(parseHttpDate(c.text, kNow2025), c.t) << c.text;
}

TEST(HttpDate, RefusesWrongNamesAndFields) {
  const char* bad[] = {
      "",
      "Mon, 06 Nov 1994 08:49:37 GMT",  // Nov 6 1994 was a Sunday
      "Sux, 06 Nov 1994 08:49:37 GMT",  // no such day
      "sun, 06 Nov 1994 08:49:37 GMT",  // names are case-sensitive
      "Sun, 06 nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 08:49:37 gmt",
      "Sun, 06 Nov 1994 08:49:37 UTC",
      "Sun, 6 Nov 1994 08:49:37 GMT",  // two-digit day in the fixed form
      "Sun, 06 Nov 94 08:49:37 GMT",
      "Sun, 06 Nov 1994 8:49:37 GMT",
      "Sun,  06 Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 08:49:37 GMTX",
      "Sun, 06 Nov 1994 24:00:00 GMT",  // hour out of range
      "Sun, 06 Nov 1994 08:60:00 GMT",
      "Sun, 06 Nov 1994 08:49:61 GMT",
      "Sat, 31 Nov 1994 08:49:37 GMT",  // November has 30 days
      "Thu, 29 Feb 2001 00:00:00 GMT",  // not a leap year
      "Tue, 29 Feb 1900 00:00:00 GMT",
      "Sun, 00 Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 08:49:37 GMT, Sun, 06 Nov 1994 08:49:37 GMT",
      "Sun, 06-Nov-94 08:49:37 GMT",  // short name in the RFC 850 form
      "Sunday, 06 Nov 1994 08:49:37 GMT",
      "Sun Nov 6 08:49:37 1994",  // asctime pads the day with a space
      "Sun Nov  6 08:49:37 1994 GMT",
      "1994-11-06T08:49:37Z",
      "784111777",
  };
  for (const char* text : bad) EXPECT_EQ(parseHttpDate(text, kNow2025), std::nullopt) << text;
}

TEST(HttpDate, RoundTripsEveryDayOfALeapYear) {
  for (std::time_t t = 946684800; t < 978307200; t += 86400 + 3661) {  // 2000, drifting through the day
    const auto text = formatHttpDate(t);
    ASSERT_TRUE(text) << t;
    EXPECT_EQ(parseHttpDate(*text, kNow2025), t) << *text;
  }
}

TEST(HttpDate, CacheFormatsEachTimeItIsGiven) {
  HttpDateCache cache;
  // Time 0 first: an empty cache must not be taken for one that holds the epoch.
  for (std::time_t t : {std::time_t{0}, k1994, k1994, std::time_t{0}, kNow2025, std::time_t{-1}, k1994}) {
    EXPECT_EQ(cache.format(t), formatHttpDate(t)) << t;
  }
}

TEST(HttpDate, NowIsTheCurrentSecond) {
  for (int i = 0; i < 3; ++i) {
    const std::time_t before = std::time(nullptr);
    const auto date = httpDate(ServerLimits{}.wallClock());  // the facility's own clock
    const std::time_t after = std::time(nullptr);
    ASSERT_TRUE(date);
    const std::string now(*date);
    const auto parsed = parseHttpDate(now, before);
    ASSERT_TRUE(parsed) << now;
    EXPECT_GE(*parsed, before) << now;
    EXPECT_LE(*parsed, after) << now;
  }
}

}  // namespace
}  // namespace tamsok::http
