// One blocking HTTP/1.1 client over a loopback socket that sends and keeps raw bytes, with a
// deadline on every wait: for tests that look at exactly what went over the wire, hold a
// response open (the presence stream) or keep a connection alive across requests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/product.hpp"

namespace tamsok::test_support {

using Clock = std::chrono::steady_clock;

// How long a read waits unless told otherwise.
inline constexpr Clock::duration kReadLimit = std::chrono::seconds(5);

// One whole response as it was read.
struct HttpResponse {
  unsigned status = 0;
  std::string head;  // status line and header fields up to the empty line, exactly as received
  std::map<std::string, std::vector<std::string>, std::less<>> headers;  // names as sent
  std::string body;                                                      // without the chunked coding, if it had one
  bool ok = false;                                                       // a complete response was read

  // Whether a field of exactly this name was sent.
  [[nodiscard]] bool has(std::string_view name) const { return headers.count(std::string(name)) > 0; }
  // The first value of the field, its name compared without letter case; empty when absent.
  [[nodiscard]] std::string get(std::string_view name) const;
};

// The status line and header fields of a response whose head alone has arrived (an event
// stream never ends); ok stays false unless the head is whole.
HttpResponse parseHead(std::string_view head);

class RawHttpClient {
 public:
  RawHttpClient() = default;
  // Connects at once; see open().
  explicit RawHttpClient(std::uint16_t port, int receiveBuffer = 0);
  ~RawHttpClient();
  RawHttpClient(RawHttpClient&& other) noexcept;
  RawHttpClient& operator=(RawHttpClient&& other) noexcept;
  RawHttpClient(const RawHttpClient&) = delete;
  RawHttpClient& operator=(const RawHttpClient&) = delete;

  // Connects to 127.0.0.1:port, dropping any earlier connection and its bytes; false if
  // nothing accepts. `receiveBuffer` > 0 shrinks the socket's receive buffer first.
  bool open(std::uint16_t port = kStudioPort, int receiveBuffer = 0);
  [[nodiscard]] bool connected() const { return fd_ >= 0; }
  // For a test that waits on many connections at once.
  [[nodiscard]] int fd() const { return fd_; }
  bool send(std::string_view bytes);

  // Reads until `needle` is among the bytes received (counted from the start of everything
  // kept), the peer closes, or `limit` passes. True if the needle arrived.
  bool readUntil(std::string_view needle, Clock::duration limit = kReadLimit);
  // Reads until at least `size` bytes are kept, the peer closes, or `limit` passes.
  bool readAtLeast(std::size_t size, Clock::duration limit = kReadLimit);
  // Reads one whole response that starts at the front of the bytes kept, framed as a client
  // frames it (length, chunks, or the peer's close), and drops its bytes; `ok` is false when
  // none arrived in time. A response to HEAD has no body, whatever its fields say.
  HttpResponse readResponse(Clock::duration limit = kReadLimit, bool headRequest = false);
  // Reads until the peer closes (an orderly close or a reset); true if it did within `limit`.
  bool waitPeerClosed(Clock::duration limit = kReadLimit);
  // Reads up to the peer's close and returns everything kept.
  std::string readAll(Clock::duration limit = kReadLimit);

  [[nodiscard]] const std::string& received() const { return received_; }
  void forget() { received_.clear(); }
  // An orderly close, or an abortive one (RST) as a browser's killed tab may send.
  void close();
  void reset();

 private:
  // Waits up to `limit` for bytes and appends them; false on close, error or timeout.
  bool readSome(Clock::duration limit);

  int fd_ = -1;
  bool peerClosed_ = false;
  std::string received_;
};

// "<method> <target> HTTP/1.1" with the studio's Host field, then `extraFields` (each line
// ending in CRLF) and the empty line.
std::string requestText(std::string_view method, std::string_view target, std::string_view extraFields = {});

// Sends raw request bytes on a new connection and reads one response.
HttpResponse exchangeRaw(std::string_view rawRequest, bool headRequest = false, std::uint16_t port = kStudioPort,
                         Clock::duration limit = std::chrono::seconds(30));

// A request for `target` with the studio's Host, "Connection: close" and these fields, on a
// new connection; one response read.
HttpResponse request(std::string_view method, std::string_view target,
                     const std::vector<std::pair<std::string, std::string>>& fields = {},
                     std::uint16_t port = kStudioPort);

// One request on a new connection that the server is asked to close after answering; every
// byte that came back, up to the close.
std::string exchange(std::uint16_t port, std::string_view method, std::string_view target,
                     std::string_view extraFields = {});

}  // namespace tamsok::test_support
