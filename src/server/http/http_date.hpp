// HTTP dates (RFC 9110 §5.6.7): the fixed form written in "Date" and "Last-Modified", and the
// three forms a client may send back in the date conditions. Whole seconds, UTC.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace tamsok::http {

// The instants an HTTP-date can name: its year has exactly four digits.
inline constexpr std::time_t kFirstHttpDate = -62167219200;  // Sat, 01 Jan 0000 00:00:00 GMT
inline constexpr std::time_t kLastHttpDate = 253402300799;   // Fri, 31 Dec 9999 23:59:59 GMT

// "Sun, 06 Nov 1994 08:49:37 GMT"; none for a time outside kFirstHttpDate..kLastHttpDate,
// which no HTTP-date names.
std::optional<std::string> formatHttpDate(std::time_t time);

// The last date formatted, kept so that the same time again costs no formatting: "Date"
// changes once a second, and the files of a studio mostly share a few modification times.
// Formatting costs more than the rest of a small response's header, so each thread keeps
// one of these per use.
class HttpDateCache {
 public:
  // The fixed form of `time` (as formatHttpDate); valid until the next call.
  std::optional<std::string_view> format(std::time_t time);

 private:
  std::time_t time_ = 0;
  std::size_t length_ = 0;  // 0: nothing formatted yet
  char text_[64];
};

// "Date" of a response sent at `now`, formatted at most once a second per thread; none when
// the clock is outside the years an HTTP-date can write, and the response then goes without
// "Date" (RFC 9110 section 6.6.1).
std::optional<std::string_view> httpDate(std::time_t now);

// Parses IMF-fixdate, the obsolete RFC 850 form ("Sunday, 06-Nov-94 08:49:37 GMT") and the
// asctime form ("Sun Nov  6 08:49:37 1994"), with surrounding spaces and tabs allowed. Names
// are case-sensitive; the day name must be the weekday of the date; fields out of range (day
// 31 of a 30-day month, hour 24, ...) make the text unparseable. An RFC 850 year that would lie
// more than 50 years after `now` means the latest past year with the same last two digits.
std::optional<std::time_t> parseHttpDate(std::string_view text, std::time_t now);
std::optional<std::time_t> parseHttpDate(std::string_view text);  // now = the current time

}  // namespace tamsok::http
