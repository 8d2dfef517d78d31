// Range parsing with saturating number reads and checked sums: no value in the header can make
// the arithmetic wrap.
#include "content/byte_ranges.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "http/field_values.hpp"

namespace tamsok::content {
namespace {

constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A non-empty run of digits; values beyond 64 bits saturate, the digits are kept for ordering.
struct Number {
  std::uint64_t value = 0;
  std::string_view digits;  // without leading zeros
};

std::optional<Number> readNumber(std::string_view s) {
  if (s.empty() || !std::all_of(s.begin(), s.end(), isDigit)) return std::nullopt;
  Number n;
  const auto firstNonZero = s.find_first_not_of('0');
  n.digits = firstNonZero == std::string_view::npos ? std::string_view{} : s.substr(firstNonZero);
  for (char c : n.digits) {
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (n.value > (kHuge - d) / 10) {
      n.value = kHuge;
      break;
    }
    n.value = n.value * 10 + d;
  }
  return n;
}

bool less(const Number& a, const Number& b) {
  if (a.digits.size() != b.digits.size()) return a.digits.size() < b.digits.size();
  return a.digits < b.digits;
}

enum class Verdict { malformed, unsatisfiable, ok };

// One range of the set against the size.
Verdict resolve(std::string_view item, std::uint64_t size, ByteRange& out) {
  const auto dash = item.find('-');
  if (dash == std::string_view::npos) return Verdict::malformed;
  const std::string_view firstText = item.substr(0, dash);
  const std::string_view lastText = item.substr(dash + 1);

  if (firstText.empty()) {  // "-SUFFIX": the last SUFFIX bytes
    const auto suffix = readNumber(lastText);
    if (!suffix) return Verdict::malformed;
    if (suffix->value == 0 || size == 0) return Verdict::unsatisfiable;
    const std::uint64_t length = std::min(suffix->value, size);
    out = {size - length, length};
    return Verdict::ok;
  }

  const auto first = readNumber(firstText);
  if (!first) return Verdict::malformed;
  std::uint64_t last = kHuge;
  if (!lastText.empty()) {
    const auto lastNumber = readNumber(lastText);
    if (!lastNumber) return Verdict::malformed;
    if (less(*lastNumber, *first)) return Verdict::malformed;
    last = lastNumber->value;
  }
  if (first->value >= size) return Verdict::unsatisfiable;
  last = std::min(last, size - 1);
  out = {first->value, last - first->value + 1};
  return Verdict::ok;
}

}  // namespace

std::string ByteRange::contentRange(std::uint64_t size) const {
  return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" + std::to_string(size);
}

RangeParse parseRange(std::string_view value, std::uint64_t size) {
  constexpr std::string_view kPrefix = "bytes=";
  if (value.substr(0, kPrefix.size()) != kPrefix) return {RangeOutcome::invalid, {}};
  std::string_view set = value.substr(kPrefix.size());

  // Counted before parsing, so a header with thousands of ranges costs one scan.
  if (static_cast<std::size_t>(std::count(set.begin(), set.end(), ',')) + 1 > kMaxByteRanges) {
    return {RangeOutcome::disregarded, {}};
  }

  RangeParse result;
  std::size_t elements = 0;
  std::uint64_t total = 0;
  bool overLength = false;
  while (true) {
    const auto comma = set.find(',');
    const std::string_view element = http::trimOptionalWhitespace(set.substr(0, comma));
    if (!element.empty()) {
      ++elements;
      ByteRange r;
      switch (resolve(element, size, r)) {
        case Verdict::malformed:
          return {RangeOutcome::invalid, {}};
        case Verdict::unsatisfiable:
          break;
        case Verdict::ok:
          // Each length is at most the size, so the sum is checked before it can wrap.
          if (r.length > size - std::min(total, size)) overLength = true;
          total = overLength ? size : total + r.length;
          result.ranges.push_back(r);
          break;
      }
    }
    if (comma == std::string_view::npos) break;
    set.remove_prefix(comma + 1);
  }

  if (elements == 0) return {RangeOutcome::invalid, {}};
  if (result.ranges.empty()) return {RangeOutcome::noOverlap, {}};
  if (overLength) return {RangeOutcome::disregarded, {}};
  result.outcome = RangeOutcome::ranges;
  return result;
}

}  // namespace tamsok::content
