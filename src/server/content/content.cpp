// The content-serving routine. Order as the browser sees it: Last-Modified, preconditions
// (RFC 9110 §13.2.2), content type, size, ranges (§14), then the body.
#include "content/content.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "content/byte_ranges.hpp"
#include "content/mime_types.hpp"
#include "content/multipart.hpp"
#include "content/preconditions.hpp"
#include "content/sniff.hpp"
#include "http/error_response.hpp"
#include "http/http_date.hpp"
#include "platform/file_io.hpp"

namespace tamsok::content {

std::optional<std::uint64_t> ContentSource::size() const {
  if (fd_ < 0) return bytes_.size();
  if (size_) return size_;
  // Every read names its offset, so the position need not move back to the start.
  return platform::sizeBySeekingEnd(fd_);
}

std::size_t ContentSource::readAt(std::uint64_t offset, char* out, std::size_t length) const {
  if (fd_ < 0) {
    if (offset >= bytes_.size()) return 0;
    const std::size_t n = std::min<std::uint64_t>(length, bytes_.size() - offset);
    std::copy_n(bytes_.data() + offset, n, out);
    return n;
  }
  return platform::readAt(fd_, out, length, offset);
}

asio::awaitable<bool> ContentSource::send(http::ResponseWriter& w, std::uint64_t offset, std::uint64_t length) const {
  // No coroutine: the held path's rule (http/handler.hpp).
  if (fd_ < 0) return w.write(bytes_.substr(offset, length));
  return w.writeFile(fd_, offset, length);
}

namespace {

// The files of a studio mostly share a few modification times; each thread keeps the last
// one formatted.
std::optional<std::string_view> lastModifiedText(std::time_t time) {
  thread_local http::HttpDateCache lastModified;
  return lastModified.format(time);
}

// The routine's own refusals leave no caching or validator headers behind.
asio::awaitable<void> writeContentError(http::ResponseWriter& w, std::string_view message, unsigned status) {
  w.removeHeader("Cache-Control");
  w.removeHeader("Content-Encoding");
  w.removeHeader("Etag");
  w.removeHeader("Last-Modified");
  co_await http::writeError(w, message, status);
}

// Answers 304 or 412 when the preconditions hold the request back (RFC 9110 section 13.2.2);
// false: the content is served.
bool answeredByPreconditions(http::ResponseWriter& w, const http::Request& r, std::optional<std::time_t> usableTime) {
  const ConditionalHeaders conditions{r.header("If-Match"), r.header("If-Unmodified-Since"), r.header("If-None-Match"),
                                      r.header("If-Modified-Since")};
  switch (evaluatePreconditions(conditions, usableTime, r.method() == "GET" || r.isHead())) {
    case Precondition::notModified:
      w.removeHeader("Content-Type");
      w.removeHeader("Content-Length");
      w.removeHeader("Content-Encoding");
      w.setStatus(304);
      return true;
    case Precondition::preconditionFailed:
      w.setStatus(412);
      return true;
    case Precondition::proceed:
      break;
  }
  return false;
}

// A type set by the caller stays; else the name's extension, else the first bytes, choose it.
void setContentType(http::ResponseWriter& w, const ExtensionTable& types, std::string_view name,
                    const ContentSource& content) {
  if (w.hasHeader("Content-Type")) return;
  std::string_view type = types.find(extensionOf(name));
  if (type.empty()) {
    char head[kSniffLength];
    const std::size_t n = content.readAt(0, head, sizeof head);
    type = sniffContentType(std::string_view(head, n));
  }
  w.setHeader("Content-Type", type);
}

// The ranges asked for that are served (none: the whole content), or the refusal to answer
// with 416.
struct RangeChoice {
  std::vector<ByteRange> ranges;
  std::string_view refusal;
};

RangeChoice chooseRanges(http::ResponseWriter& w, const http::Request& r, std::optional<std::time_t> usableTime,
                         std::uint64_t size) {
  const std::string_view rangeHeader = r.header("Range");
  if (rangeHeader.empty() || !ifRangeHolds(r.header("If-Range"), usableTime)) return {};
  RangeParse parsed = parseRange(rangeHeader, size);
  switch (parsed.outcome) {
    case RangeOutcome::invalid:
      return {{}, "invalid range"};
    case RangeOutcome::noOverlap:
      if (size == 0) return {};  // an empty file is sent whole rather than refused
      w.setHeader("Content-Range", "bytes */" + std::to_string(size));
      return {{}, "invalid range: failed to overlap"};
    case RangeOutcome::disregarded:
      return {};
    case RangeOutcome::ranges:
      break;
  }
  return {std::move(parsed.ranges), {}};
}

// Several ranges as one multipart/byteranges body (RFC 9110 section 14.6).
asio::awaitable<void> sendMultipart(http::ResponseWriter& w, const http::Request& r,
                                    const std::vector<ByteRange>& ranges, std::uint64_t size,
                                    const ContentSource& content) {
  auto boundary = randomBoundary();
  auto laidOut = boundary ? layoutMultipart(ranges, size, w.header("Content-Type"), *boundary)
                          : Result<MultipartLayout>(boundary.error());
  if (!laidOut) {
    co_await writeContentError(w, laidOut.error().message, 500);
    co_return;
  }
  const MultipartLayout& layout = *laidOut;
  w.setHeader("Content-Type", layout.contentType);
  w.setHeader("Content-Length", std::to_string(layout.totalLength));
  if (r.isHead()) co_return;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (!co_await w.write(layout.partHeaders[i])) co_return;
    if (!co_await content.send(w, ranges[i].start, ranges[i].length)) co_return;
  }
  co_await w.write(layout.closing);
}

}  // namespace

asio::awaitable<void> serveContent(http::ResponseWriter& w, const http::Request& r, const ExtensionTable& types,
                                   std::string_view name, std::optional<std::time_t> modified,
                                   const ContentSource& content) {
  const auto usableTime = usableModificationTime(modified);
  // A usable time always has an HTTP-date.
  if (usableTime) w.setHeader("Last-Modified", *lastModifiedText(*usableTime));
  if (answeredByPreconditions(w, r, usableTime)) co_return;
  setContentType(w, types, name, content);

  const auto size = content.size();
  if (!size) {
    co_await writeContentError(w, "seeker can't seek", 500);
    co_return;
  }
  RangeChoice chosen = chooseRanges(w, r, usableTime, *size);
  if (!chosen.refusal.empty()) {
    co_await writeContentError(w, chosen.refusal, 416);
    co_return;
  }

  w.setHeader("Accept-Ranges", "bytes");
  const std::vector<ByteRange>& ranges = chosen.ranges;
  if (ranges.empty()) {
    w.setHeader("Content-Length", std::to_string(*size));
    if (!r.isHead() && *size > 0) co_await content.send(w, 0, *size);
    co_return;
  }
  w.setStatus(206);
  if (ranges.size() == 1) {
    const ByteRange& only = ranges.front();
    w.setHeader("Content-Range", only.contentRange(*size));
    w.setHeader("Content-Length", std::to_string(only.length));
    if (!r.isHead()) co_await content.send(w, only.start, only.length);
    co_return;
  }
  co_await sendMultipart(w, r, ranges, *size, content);
}

}  // namespace tamsok::content
