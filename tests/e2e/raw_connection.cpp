// The raw test connection.
#include "raw_connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace tamsok::e2e {

using Clock = std::chrono::steady_clock;

// Wraps one blocking loopback TCP socket and gathers what arrives in received_, which the read
// methods share and search. Call open first; readUntil, readResponse and waitPeerClosed then all
// go through readSome, which appends bytes and notes the peer's close. readResponse cuts one whole
// response off the front of the buffer, and parseResponse splits such a string without touching
// the connection.
RawConnection::~RawConnection() { close(); }

bool RawConnection::open(unsigned short port) {
  close();
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close();
    return false;
  }
  // Reset only after a successful connect, so a failed open leaves the earlier bytes in
  // received().
  peerClosed_ = false;
  received_.clear();
  return true;
}

bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the test process.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool RawConnection::readSome(Clock::duration limit) {
  if (fd_ < 0 || peerClosed_) return false;
  pollfd p{fd_, POLLIN, 0};
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  // A negative timeout would make poll wait forever, so a passed deadline is clamped to 0.
  if (::poll(&p, 1, static_cast<int>(std::max<long long>(0, ms))) <= 0) return false;
  char buf[16384];
  const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  // 0 is an orderly close and a negative result an error such as a reset; both count as closed.
  if (n <= 0) {
    peerClosed_ = true;
    return false;
  }
  received_.append(buf, static_cast<size_t>(n));
  return true;
}

bool RawConnection::readUntil(std::string_view needle, Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  while (received_.find(needle) == std::string::npos) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return false;
    if (!readSome(left) && (peerClosed_ || fd_ < 0)) return received_.find(needle) != std::string::npos;
  }
  return true;
}

std::string RawConnection::readResponse(Clock::duration limit, bool headRequest) {
  const auto deadline = Clock::now() + limit;
  if (!readUntil("\r\n\r\n", limit)) return {};
  const size_t headEnd = received_.find("\r\n\r\n") + 4;
  std::string lower = received_.substr(0, headEnd);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  size_t length = std::string::npos;
  if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos)
    length = std::strtoul(lower.c_str() + at + 17, nullptr, 10);
  // A HEAD response may carry the Content-Length of a body that is never sent; waiting for it
  // would run into the limit.
  if (headRequest) length = 0;
  // Without a length the body ends at the peer's close, so reaching the deadline first is a
  // failure.
  if (length == std::string::npos) {
    while (readSome(deadline - Clock::now())) {
    }
    if (!peerClosed_) return {};
    std::string all = std::move(received_);
    received_.clear();
    return all;
  }
  while (received_.size() < headEnd + length) {
    if (Clock::now() >= deadline || !readSome(deadline - Clock::now())) return {};
  }
  std::string one = received_.substr(0, headEnd + length);
  // Bytes past this response stay for the next call on a kept-alive connection: with a 40-byte
  // head and length 13, 53 bytes go.
  received_.erase(0, headEnd + length);
  return one;
}

bool RawConnection::waitPeerClosed(Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  while (!peerClosed_ && Clock::now() < deadline) readSome(deadline - Clock::now());
  return peerClosed_;
}

void RawConnection::close() {
  if (fd_ >= 0) ::close(fd_);
  // The -1 makes a repeated close harmless, as when the destructor follows reset.
  fd_ = -1;
}

void RawConnection::reset() {
  if (fd_ < 0) return;
  // Linger on with zero seconds makes close send RST.
  linger hard{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close();
}

Response parseResponse(const std::string& raw) {
  Response out;
  const size_t headEnd = raw.find("\r\n\r\n");
  if (raw.compare(0, 9, "HTTP/1.1 ") != 0 || headEnd == std::string::npos) return out;
  out.status = static_cast<unsigned>(std::strtoul(raw.c_str() + 9, nullptr, 10));
  out.head = raw.substr(0, headEnd + 4);
  size_t line = raw.find("\r\n") + 2;
  // The last field's line ends exactly at headEnd, so the next start is headEnd + 2 and the loop
  // stops.
  while (line < headEnd) {
    const size_t end = raw.find("\r\n", line);
    const size_t colon = raw.find(':', line);
    // ok stays false here, though status and head are already filled.
    if (colon == std::string::npos || colon > end) return out;
    size_t value = colon + 1;
    while (value < end && raw[value] == ' ') ++value;
    out.headers[raw.substr(line, colon - line)].push_back(raw.substr(value, end - value));
    line = end + 2;
  }
  out.body = raw.substr(headEnd + 4);
  out.ok = true;
  return out;
}

std::string requestText(std::string_view method, std::string_view target, std::string_view extraFields) {
  std::string raw;
  raw.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1:39147\r\n");
  // Each extra field must bring its own CRLF, since the next append only adds the blank line.
  raw.append(extraFields);
  raw.append("\r\n");
  return raw;
}

}  // namespace tamsok::e2e
