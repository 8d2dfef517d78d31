// A plain TCP connection to the studio port for tests that hold a response open (the
// presence stream) or keep a connection alive across requests, and read the exact bytes.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "harness.hpp"

namespace tamsok::e2e {

class RawConnection {
 public:
  RawConnection() = default;
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // Connects to 127.0.0.1:port; false if nothing accepts.
  bool open(unsigned short port = 39147);
  [[nodiscard]] bool isOpen() const { return fd_ >= 0; }
  // For a test that waits on many connections at once.
  [[nodiscard]] int fd() const { return fd_; }
  bool send(std::string_view bytes);
  // Reads until `needle` has arrived (counting from the start of everything read so far),
  // the peer closes, or `limit` passes. True if the needle arrived.
  bool readUntil(std::string_view needle, std::chrono::steady_clock::duration limit);
  // Reads one complete response (Content-Length framed, or up to the peer's close) that
  // starts at the current read position; returns its bytes, or empty on failure.
  std::string readResponse(std::chrono::steady_clock::duration limit, bool headRequest = false);
  // True once the peer has closed the connection (an orderly close or a reset).
  bool waitPeerClosed(std::chrono::steady_clock::duration limit);
  [[nodiscard]] const std::string& received() const { return received_; }
  void forget() { received_.clear(); }
  // An orderly close, or an abortive one (RST) as a browser's killed tab may send.
  void close();
  void reset();

 private:
  // Waits up to `limit` for bytes and appends them; false on close, error or timeout.
  bool readSome(std::chrono::steady_clock::duration limit);

  int fd_ = -1;
  bool peerClosed_ = false;
  std::string received_;
};

// Splits one complete response as read by readResponse into status, fields and body.
Response parseResponse(const std::string& raw);

// "GET <target>" with Host 127.0.0.1:39147 and any extra fields, kept alive.
std::string requestText(std::string_view method, std::string_view target, std::string_view extraFields = {});

}  // namespace tamsok::e2e
