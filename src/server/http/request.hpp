// What a handler reads of one request.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <boost/beast/http/message.hpp>

#include "async/asio.hpp"

namespace tamsok::http {

// One request as the handler sees it: the parsed header, which the connection owns and
// keeps until the handler returns, and the host and path taken from its target.
class Request {
 public:
  Request(const beast::http::request_header<>& header, std::string host, std::string path)
      : header_(header), host_(std::move(host)), path_(std::move(path)) {}

  [[nodiscard]] std::string_view method() const { return header_.method_string(); }
  [[nodiscard]] bool isHead() const { return method() == "HEAD"; }
  // The authority of an absolute-form target, else the Host field.
  [[nodiscard]] const std::string& host() const { return host_; }
  // The target's path after percent-decoding, without the query.
  [[nodiscard]] const std::string& path() const { return path_; }
  // The first value of a header field (names match in any letter case); empty if absent.
  [[nodiscard]] std::string_view header(std::string_view name) const {
    auto it = header_.find(name);
    return it == header_.end() ? std::string_view() : std::string_view(it->value());
  }
  [[nodiscard]] bool hasHeader(std::string_view name) const { return header_.find(name) != header_.end(); }

 private:
  const beast::http::request_header<>& header_;
  std::string host_;
  std::string path_;
};

}  // namespace tamsok::http
