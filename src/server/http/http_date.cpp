// HTTP date formatting and parsing with civil-calendar arithmetic of our own, so neither the
// process time zone nor the C library's range limits take part.
#include "http/http_date.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>

#include "http/field_values.hpp"

namespace tamsok::http {
namespace {

// Indexed by what weekday() returns, so Sunday must stay first. Both the parser and snprintf use
// these tables.
constexpr std::array<std::string_view, 7> kDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                           "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at its end.
  y -= m <= 2 ? 1 : 0;
  // Subtracting 399 makes the truncating division round down: year -1 gives era -1 and yoe 399,
  // never a negative yoe.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // (153 * n + 2) / 5 is the number of days before the n-th month after March. For 6 November n is
  // 8, giving 245, so doy is 250.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};

// The inverse of daysFromCivil, for days before 1970 too: it undoes the shift to March-based
// years, then splits off whole 400-year eras of 146097 days.
Civil civilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. On the last day of an era, doe 146096, this is
  // 145999 / 365 = 399; without the final term it would be 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

unsigned weekday(std::int64_t days) {  // 0 = Sunday; 1970-01-01 was a Thursday
  // The remainder is negative before 1969-12-28, hence the correction below: day -5 gives -1,
  // which becomes 6, a Saturday.
  const std::int64_t w = (days + 4) % 7;
  return static_cast<unsigned>(w < 0 ? w + 7 : w);
}

// Rounds towards minus infinity for a positive divisor, where plain division rounds towards zero.
// Second -1 thus falls on day -1, at 86399 seconds into it, not on day 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

bool isLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysInMonth(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// A forward-only reader over the date text; every method consumes only on success.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : rest_(text) {}

  bool literal(std::string_view s) {
    // substr clamps to what is left, so a text that is too short simply compares unequal.
    if (rest_.substr(0, s.size()) != s) return false;
    rest_.remove_prefix(s.size());
    return true;
  }
  // Exactly n ASCII digits.
  std::optional<unsigned> digits(std::size_t n) {
    if (rest_.size() < n) return std::nullopt;
    unsigned v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const char c = rest_[i];
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    rest_.remove_prefix(n);
    return v;
  }
  template <std::size_t N>
  std::optional<unsigned> name(const std::array<std::string_view, N>& names) {
    // Returns the zero-based position in the table, which is why Fields counts months from 0 while
    // the calendar functions count from 1.
    for (std::size_t i = 0; i < N; ++i) {
      if (literal(names[i])) return static_cast<unsigned>(i);
    }
    return std::nullopt;
  }
  [[nodiscard]] bool atEnd() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// The fields as written in the text. The parsers check only the shape; ranges and the weekday are
// left to toTime.
struct Fields {
  unsigned dayName = 0;
  unsigned day = 0;
  unsigned month = 0;  // 0..11
  std::int64_t year = 0;
  unsigned hour = 0, minute = 0, second = 0;
};

// Sets the fields only when all three numbers are there, but a failure may leave the cursor
// advanced, so callers give up on the whole form.
bool timeOfDay(Cursor& c, Fields& f) {
  auto h = c.digits(2);
  if (!h || !c.literal(":")) return false;
  auto m = c.digits(2);
  if (!m || !c.literal(":")) return false;
  auto s = c.digits(2);
  if (!s) return false;
  f.hour = *h;
  f.minute = *m;
  f.second = *s;
  return true;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<Fields> imfFixdate(std::string_view text) {
  Cursor c(text);
  Fields f;
  auto dn = c.name(kDayNames);
  if (!dn || !c.literal(", ")) return std::nullopt;
  auto day = c.digits(2);
  if (!day || !c.literal(" ")) return std::nullopt;
  auto mon = c.name(kMonthNames);
  if (!mon || !c.literal(" ")) return std::nullopt;
  auto year = c.digits(4);
  if (!year || !c.literal(" ") || !timeOfDay(c, f) || !c.literal(" GMT") || !c.atEnd()) return std::nullopt;
  f.dayName = *dn;
  f.day = *day;
  f.month = *mon;
  f.year = *year;
  return f;
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
std::optional<Fields> rfc850Date(std::string_view text, std::time_t now) {
  Cursor c(text);
  Fields f;
  auto dn = c.name(kLongDayNames);
  if (!dn || !c.literal(", ")) return std::nullopt;
  auto day = c.digits(2);
  if (!day || !c.literal("-")) return std::nullopt;
  auto mon = c.name(kMonthNames);
  if (!mon || !c.literal("-")) return std::nullopt;
  auto yy = c.digits(2);
  if (!yy || !c.literal(" ") || !timeOfDay(c, f) || !c.literal(" GMT") || !c.atEnd()) return std::nullopt;
  // RFC 9110 §5.6.7: a two-digit year more than 50 years ahead belongs to the past century.
  const std::int64_t currentYear = civilFromDays(floorDiv(static_cast<std::int64_t>(now), kSecondsPerDay)).year;
  // The current century plus the two digits. With now in 2025, 94 gives 2094, beyond 2075, so it
  // becomes 1994, while 70 stays 2070. The double remainder keeps the century rounding down for
  // negative years.
  std::int64_t year = currentYear - (currentYear % 100 + 100) % 100 + *yy;
  if (year > currentYear + 50) year -= 100;
  f.dayName = *dn;
  f.day = *day;
  f.month = *mon;
  f.year = year;
  return f;
}

// "Sun Nov  6 08:49:37 1994" (the day is either two digits or a space and one digit)
std::optional<Fields> asctimeDate(std::string_view text) {
  Cursor c(text);
  Fields f;
  auto dn = c.name(kDayNames);
  if (!dn || !c.literal(" ")) return std::nullopt;
  auto mon = c.name(kMonthNames);
  if (!mon || !c.literal(" ")) return std::nullopt;
  // A matched space is the padding and leaves exactly one digit to read. "Nov 6" with a single
  // space fails, because two digits are then required.
  std::optional<unsigned> day = c.literal(" ") ? c.digits(1) : c.digits(2);
  if (!day || !c.literal(" ") || !timeOfDay(c, f) || !c.literal(" ")) return std::nullopt;
  auto year = c.digits(4);
  if (!year || !c.atEnd()) return std::nullopt;
  f.dayName = *dn;
  f.day = *day;
  f.month = *mon;
  f.year = *year;
  return f;
}

std::optional<std::time_t> toTime(const Fields& f) {
  // Second 60 is the leap second that the grammar admits; it counts as the next second.
  if (f.hour > 23 || f.minute > 59 || f.second > 60) return std::nullopt;
  // Must come before the weekday check: daysFromCivil would quietly turn 31 November into 1
  // December.
  if (f.day < 1 || f.day > daysInMonth(f.year, f.month + 1)) return std::nullopt;
  const std::int64_t days = daysFromCivil(f.year, f.month + 1, f.day);
  if (weekday(days) != f.dayName) return std::nullopt;
  // For 6 Nov 1994 08:49:37 this is 9075 * 86400 + 31777 = 784111777. A second of 60 carries over
  // by itself, even into the next day.
  const std::int64_t seconds =
      days * kSecondsPerDay + std::int64_t{f.hour} * 3600 + std::int64_t{f.minute} * 60 + f.second;
  return static_cast<std::time_t>(seconds);
}

bool hasHttpDate(std::time_t time) { return time >= kFirstHttpDate && time <= kLastHttpDate; }

// The fixed form into `out`; its length. Every time_t fits in 64 bytes.
std::size_t formatInto(std::time_t time, char* out, std::size_t size) {
  const auto t = static_cast<std::int64_t>(time);
  const std::int64_t days = floorDiv(t, kSecondsPerDay);
  const std::int64_t secs = t - days * kSecondsPerDay;
  const Civil c = civilFromDays(days);
  const int n =
      std::snprintf(out, size, "%s, %02u %s %04lld %02d:%02d:%02d GMT", kDayNames[weekday(days)].data(), c.day,
                    kMonthNames[c.month - 1].data(), static_cast<long long>(c.year), static_cast<int>(secs / 3600),
                    static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
  // snprintf returns the length it wanted, not what it stored, so the result is capped at what
  // fits before the terminator.
  return std::min(static_cast<std::size_t>(n), size - 1);
}

}  // namespace

std::optional<std::string> formatHttpDate(std::time_t time) {
  if (!hasHttpDate(time)) return std::nullopt;
  char buf[64];
  return std::string(buf, formatInto(time, buf, sizeof buf));
}

std::optional<std::string_view> HttpDateCache::format(std::time_t time) {
  if (!hasHttpDate(time)) return std::nullopt;
  // The length is tested as well because time_ starts at 0, and an empty cache would otherwise
  // seem to hold the epoch.
  if (length_ == 0 || time_ != time) {
    length_ = formatInto(time, text_, sizeof text_);
    time_ = time;
  }
  return std::string_view(text_, length_);
}

std::optional<std::string_view> httpDate(std::time_t now) {
  // One cache per thread needs no lock, but the returned view points into it and lasts only until
  // this thread's next call.
  thread_local HttpDateCache date;
  return date.format(now);
}

std::optional<std::time_t> parseHttpDate(std::string_view text, std::time_t now) {
  text = trimOptionalWhitespace(text);
  // At most one form can match a text, as they already differ right after the day name. A form
  // that matches but fails in toTime is final.
  std::optional<Fields> f = imfFixdate(text);
  if (!f) f = rfc850Date(text, now);
  if (!f) f = asctimeDate(text);
  if (!f) return std::nullopt;
  return toTime(*f);
}

// The clock matters only to the RFC 850 form, whose two-digit year needs a century.
std::optional<std::time_t> parseHttpDate(std::string_view text) { return parseHttpDate(text, std::time(nullptr)); }

}  // namespace tamsok::http
