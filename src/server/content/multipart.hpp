// The framing of a "multipart/byteranges" body (RFC 9110 §14.6), laid out in full before any
// byte is sent so that "Content-Length" is exact.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "content/byte_ranges.hpp"

namespace tamsok::content {

// The body is, for each range i: partHeaders[i], then the range's bytes; then `closing`.
struct MultipartLayout {
  std::string contentType;               // "multipart/byteranges; boundary=B"
  std::vector<std::string> partHeaders;  // "[CRLF]--B CRLF [Content-Type: T CRLF] Content-Range: … CRLF CRLF"
  std::string closing;                   // "CRLF --B-- CRLF"
  std::uint64_t totalLength = 0;         // every header, every range and the closing
};

// "multipart/byteranges; boundary=B"
std::string multipartContentType(std::string_view boundary);

// Lays out the parts; `contentType` is left out of the parts when empty. Fails when a range
// lies outside `size` (no parse result does) or the total would not fit in 64 bits.
Result<MultipartLayout> layoutMultipart(std::span<const ByteRange> ranges, std::uint64_t size,
                                        std::string_view contentType, std::string_view boundary);

// A fresh boundary of 32 lower-case hexadecimal digits from the system's cryptographic
// random source.
Result<std::string> randomBoundary();

}  // namespace tamsok::content
