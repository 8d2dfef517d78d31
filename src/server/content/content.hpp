// The content-serving routine: one way of sending a start document held in memory or a
// studio file, with Last-Modified, conditional requests, byte ranges and content types.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>

#include "content/mime_types.hpp"
#include "http/request.hpp"
#include "http/response_writer.hpp"

namespace tamsok::content {

// Content of a known size that can be read from any position: shared bytes (never copied)
// or an open file (never read whole).
class ContentSource {
 public:
  static ContentSource fromMemory(std::string_view bytes) { return ContentSource(bytes, -1); }
  // `size`, when the caller has it (the fstat that checked the file's type), saves a seek.
  static ContentSource fromFile(int fd, std::optional<std::uint64_t> size = std::nullopt) {
    return ContentSource({}, fd, size);
  }

  // The size as given, else found by moving to the end; empty when the content cannot seek.
  [[nodiscard]] std::optional<std::uint64_t> size() const;
  // Reads up to `length` bytes at `offset`; returns how many were read.
  std::size_t readAt(std::uint64_t offset, char* out, std::size_t length) const;
  // Sends `length` bytes from `offset` as (part of) the body.
  asio::awaitable<bool> send(http::ResponseWriter& w, std::uint64_t offset, std::uint64_t length) const;

 private:
  ContentSource(std::string_view bytes, int fd, std::optional<std::uint64_t> size = std::nullopt)
      : bytes_(bytes), fd_(fd), size_(size) {}
  std::string_view bytes_;
  int fd_;
  std::optional<std::uint64_t> size_;
};

// Serves `content` under `name`, whose extension chooses the type in `types` when none is
// set yet. `modified` is the modification time in whole seconds, if the content has one.
asio::awaitable<void> serveContent(http::ResponseWriter& w, const http::Request& r, const ExtensionTable& types,
                                   std::string_view name, std::optional<std::time_t> modified,
                                   const ContentSource& content);

}  // namespace tamsok::content
