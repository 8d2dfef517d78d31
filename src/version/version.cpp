// Version texts: parsed by hand so that no locale, white space, sign or overflow rule of a
// library parser can let a non-canonical piece through.
#include "version/version.hpp"

#include <limits>

namespace tamsok {
namespace {

// One piece: "0", or a digit 1-9 followed by digits, with a value that fits in int64_t.
bool parsePiece(std::string_view piece, std::int64_t& value) {
  if (piece.empty()) return false;
  if (piece.size() > 1 && piece.front() == '0') return false;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t result = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return false;
    const int digit = c - '0';
    if (result > (kMax - digit) / 10) return false;
    result = result * 10 + digit;
  }
  value = result;
  return true;
}

}  // namespace

ParsedVersion parseVersion(std::string_view text) {
  ParsedVersion parsed;
  std::size_t index = 0;
  std::size_t start = 0;
  // Every dot starts a new piece, empty pieces included, so "1.8.2." has four pieces.
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view piece =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (index == parsed.numbers.size() || !parsePiece(piece, parsed.numbers[index])) {
      return ParsedVersion{};
    }
    ++index;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (index != parsed.numbers.size()) return ParsedVersion{};
  parsed.ok = true;
  return parsed;
}

bool olderThan(std::string_view a, std::string_view b) {
  const ParsedVersion va = parseVersion(a);
  const ParsedVersion vb = parseVersion(b);
  if (!va.ok || !vb.ok) return false;
  for (std::size_t i = 0; i < va.numbers.size(); ++i) {
    if (va.numbers[i] != vb.numbers[i]) return va.numbers[i] < vb.numbers[i];
  }
  return false;
}

}  // namespace tamsok
