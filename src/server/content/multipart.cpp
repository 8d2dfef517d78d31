// Multipart byte-range framing. The CRLF before each delimiter belongs to the delimiter
// (RFC 2046 §5.1.1), so the first part starts directly with "--boundary".
#include "content/multipart.hpp"

#include <array>
#include <cstddef>

#include "platform/random.hpp"

namespace tamsok::content {

std::string multipartContentType(std::string_view boundary) {
  return "multipart/byteranges; boundary=" + std::string(boundary);
}

Result<MultipartLayout> layoutMultipart(std::span<const ByteRange> ranges, std::uint64_t size,
                                        std::string_view contentType, std::string_view boundary) {
  MultipartLayout layout;
  layout.partHeaders.reserve(ranges.size());
  std::uint64_t total = 0;
  // The builtin returns true on overflow and leaves the wrapped sum in `total`, so a false result
  // from `add` has to end the layout at once.
  auto add = [&total](std::uint64_t n) { return !__builtin_add_overflow(total, n, &total); };

  for (const ByteRange& r : ranges) {
    // `start` is tested first so that `size - r.start` cannot wrap, and the length is compared
    // with what remains because `start + length` could overflow. With size 10, start 5 leaves 5
    // bytes, so length 6 is refused.
    if (r.length == 0 || r.start >= size || r.length > size - r.start) {
      return Error("byte range outside the content");
    }
    std::string h;
    // An earlier header means that range's bytes come just before this one, so the CRLF opens this
    // header and is counted in its size.
    if (!layout.partHeaders.empty()) h += "\r\n";
    h += "--";
    h += boundary;
    h += "\r\n";
    if (!contentType.empty()) {
      h += "Content-Type: ";
      h += contentType;
      h += "\r\n";
    }
    h += "Content-Range: ";
    h += r.contentRange(size);
    h += "\r\n\r\n";
    if (!add(h.size()) || !add(r.length)) return Error("multipart body too long");
    layout.partHeaders.push_back(std::move(h));
  }
  layout.closing = "\r\n--" + std::string(boundary) + "--\r\n";
  if (!add(layout.closing.size())) return Error("multipart body too long");
  layout.totalLength = total;
  layout.contentType = multipartContentType(boundary);
  return layout;
}

Result<std::string> randomBoundary() {
  std::array<std::byte, 16> raw{};
  if (auto filled = platform::fillRandom(raw); !filled) return std::move(filled).error();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(raw.size() * 2);
  for (std::byte b : raw) {
    const auto v = static_cast<unsigned>(b);
    // High nibble first: 0xA7 becomes "a7".
    out += kHex[v >> 4];
    out += kHex[v & 0x0F];
  }
  return out;
}

}  // namespace tamsok::content
