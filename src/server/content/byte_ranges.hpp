// The "Range" request header (RFC 9110 §14.1, §14.2) resolved against a content size.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tamsok::content {

inline constexpr std::size_t kMaxByteRanges = 200;

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t length = 0;  // never 0 in a parse result

  // "bytes FIRST-LAST/SIZE" for "Content-Range".
  [[nodiscard]] std::string contentRange(std::uint64_t size) const;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

enum class RangeOutcome {
  invalid,      // not "bytes=", or malformed: 416 "invalid range"
  noOverlap,    // well formed, but no range overlaps the content: 416 (200 for empty content)
  disregarded,  // over kMaxByteRanges ranges, or lengths adding up to more than the size: whole content
  ranges,       // the satisfiable ranges, in request order
};

struct RangeParse {
  RangeOutcome outcome = RangeOutcome::invalid;
  std::vector<ByteRange> ranges;  // only for RangeOutcome::ranges
};

// The value must begin with exactly "bytes=". The range set is a comma-separated list in which
// spaces and tabs may surround every element, and empty elements (",,") are skipped as RFC 9110
// §5.6.1 asks of recipients; a set with no element at all ("bytes=", "bytes=,") is malformed.
// A range is "FIRST-LAST", "FIRST-" or "-SUFFIX" in decimal digits; numbers too large for 64
// bits are taken at their full value (a FIRST past every size, a LAST or SUFFIX past the end).
// LAST below FIRST is malformed. Ranges that do not overlap the content are left out; more
// than kMaxByteRanges ranges (commas + 1) are disregarded before anything else is parsed.
RangeParse parseRange(std::string_view value, std::uint64_t size);

}  // namespace tamsok::content
