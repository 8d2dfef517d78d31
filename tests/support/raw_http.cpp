#include "support/raw_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "async/asio.hpp"
#include "support/descriptors.hpp"

namespace tamsok::test_support {

namespace {

// The status, head and fields of a parsed response, from the bytes it was parsed from; the
// body is the caller's to add.
template <class Body>
HttpResponse describeHead(const beast::http::response<Body>& message, std::string_view received) {
  HttpResponse out;
  out.status = message.result_int();
  out.head = std::string(received.substr(0, received.find("\r\n\r\n") + 4));
  for (const auto& field : message) out.headers[std::string(field.name_string())].emplace_back(field.value());
  out.ok = true;
  return out;
}

}  // namespace

std::string HttpResponse::get(std::string_view name) const {
  for (const auto& [key, values] : headers) {
    if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        }))
      return values.front();
  }
  return {};
}

RawHttpClient::RawHttpClient(std::uint16_t port, int receiveBuffer) { open(port, receiveBuffer); }

RawHttpClient::~RawHttpClient() { close(); }

RawHttpClient::RawHttpClient(RawHttpClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), peerClosed_(other.peerClosed_), received_(std::move(other.received_)) {}

RawHttpClient& RawHttpClient::operator=(RawHttpClient&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    peerClosed_ = other.peerClosed_;
    received_ = std::move(other.received_);
  }
  return *this;
}

bool RawHttpClient::open(std::uint16_t port, int receiveBuffer) {
  close();
  peerClosed_ = false;
  received_.clear();
  fd_ = socketNotInherited();
  if (fd_ < 0) return false;
  if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close();
    return false;
  }
  return true;
}

bool RawHttpClient::send(std::string_view bytes) {
  if (fd_ < 0) return false;
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool RawHttpClient::readSome(Clock::duration limit) {
  if (fd_ < 0 || peerClosed_) return false;
  pollfd p{fd_, POLLIN, 0};
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(limit).count();
  if (::poll(&p, 1, static_cast<int>(std::max<long long>(0, ms))) <= 0) return false;
  char buf[16384];
  const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) {
    peerClosed_ = true;
    return false;
  }
  received_.append(buf, static_cast<std::size_t>(n));
  return true;
}

bool RawHttpClient::readUntil(std::string_view needle, Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  while (received_.find(needle) == std::string::npos) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return false;
    if (!readSome(left) && (peerClosed_ || fd_ < 0)) return received_.find(needle) != std::string::npos;
  }
  return true;
}

bool RawHttpClient::readAtLeast(std::size_t size, Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  while (received_.size() < size) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return false;
    if (!readSome(left) && (peerClosed_ || fd_ < 0)) return received_.size() >= size;
  }
  return true;
}

HttpResponse RawHttpClient::readResponse(Clock::duration limit, bool headRequest) {
  const auto deadline = Clock::now() + limit;
  beast::http::response_parser<beast::http::string_body> parser;
  parser.eager(true);
  parser.skip(headRequest);
  parser.body_limit(boost::none);
  std::size_t used = 0;
  while (!parser.is_done()) {
    boost::beast::error_code ec;
    used += parser.put(asio::buffer(received_.data() + used, received_.size() - used), ec);
    if (parser.is_done()) break;
    if (ec && ec != beast::http::error::need_more) return {};
    if (!ec && used < received_.size()) continue;  // a part of the message ended; the next one is in
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return {};
    if (readSome(left)) continue;
    if (!peerClosed_ || !parser.is_header_done() || !parser.need_eof()) return {};
    parser.put_eof(ec);  // a body framed by the close
    if (ec) return {};
  }
  HttpResponse out = describeHead(parser.get(), received_);
  out.body = parser.get().body();
  received_.erase(0, used);
  return out;
}

HttpResponse parseHead(std::string_view head) {
  beast::http::response_parser<beast::http::empty_body> parser;
  parser.skip(true);  // the head alone is the message here
  boost::beast::error_code ec;
  parser.put(asio::buffer(head.data(), head.size()), ec);
  if (ec || !parser.is_header_done()) return {};
  return describeHead(parser.get(), head);
}

bool RawHttpClient::waitPeerClosed(Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  while (!peerClosed_ && fd_ >= 0 && Clock::now() < deadline) readSome(deadline - Clock::now());
  return peerClosed_;
}

std::string RawHttpClient::readAll(Clock::duration limit) {
  waitPeerClosed(limit);
  return received_;
}

void RawHttpClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void RawHttpClient::reset() {
  if (fd_ < 0) return;
  const linger hard{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close();
}

std::string requestText(std::string_view method, std::string_view target, std::string_view extraFields) {
  std::string raw;
  raw.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: ").append(kStudioAddress).append("\r\n");
  raw.append(extraFields).append("\r\n");
  return raw;
}

HttpResponse exchangeRaw(std::string_view rawRequest, bool headRequest, std::uint16_t port, Clock::duration limit) {
  RawHttpClient client;
  if (!client.open(port) || !client.send(rawRequest)) return {};
  return client.readResponse(limit, headRequest);
}

HttpResponse request(std::string_view method, std::string_view target,
                     const std::vector<std::pair<std::string, std::string>>& fields, std::uint16_t port) {
  std::string extra = "Connection: close\r\n";
  for (const auto& [name, value] : fields) extra.append(name).append(": ").append(value).append("\r\n");
  return exchangeRaw(requestText(method, target, extra), method == "HEAD", port);
}

std::string exchange(std::uint16_t port, std::string_view method, std::string_view target,
                     std::string_view extraFields) {
  RawHttpClient client(port);
  if (!client.send(requestText(method, target, std::string(extraFields) + "Connection: close\r\n"))) return {};
  return client.readAll();
}

}  // namespace tamsok::test_support
