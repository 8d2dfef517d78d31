// Fuzzes the Range parser and the multipart layout built on its result (and, on the same
// bytes, type detection): no crash, and every range lies inside the content.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "content/byte_ranges.hpp"
#include "content/multipart.hpp"
#include "content/sniff.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamsok::content;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)sniffContentType(input);

  // The first byte picks the content size: small sizes, or the full 64-bit range.
  if (size < 9) return 0;
  std::uint64_t contentSize = 0;
  if (data[0] & 1) {
    std::memcpy(&contentSize, data + 1, sizeof contentSize);
  } else {
    contentSize = data[1] % 32;
  }
  const std::string_view value = input.substr(9);
  const RangeParse p = parseRange(value, contentSize);
  if (p.outcome != RangeOutcome::ranges) {
    check(p.ranges.empty());
    return 0;
  }
  check(!p.ranges.empty() && p.ranges.size() <= kMaxByteRanges);
  std::uint64_t total = 0;
  for (const ByteRange& r : p.ranges) {
    check(r.length > 0 && r.start < contentSize && r.length <= contentSize - r.start);
    check(!__builtin_add_overflow(total, r.length, &total) && total <= contentSize);
  }
  auto layout = layoutMultipart(p.ranges, contentSize, "text/plain; charset=utf-8", "0123456789abcdef");
  if (!layout) {
    // Refused only when the body would not fit in 64 bits, which takes a size near the limit.
    check(total > UINT64_MAX / 2);
    return 0;
  }
  std::uint64_t expected = layout->closing.size() + total;
  for (const auto& h : layout->partHeaders) expected += h.size();
  check(layout->totalLength == expected);
  return 0;
}
